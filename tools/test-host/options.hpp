#pragma once
// Command-line options of ruvane-test-host.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace ruvane::test_host {

struct Options {
  std::string listen_host = "127.0.0.1";
  std::uint16_t listen_port = 0;
  std::string audio = "none";  // virtual | jack | none
  std::optional<std::string> stun1;
  std::optional<std::string> stun2;
  std::optional<std::string> stun2_fallback;
  // Peak level (0 to 1) of a test tone on the virtual driver's inputs; the
  // device list then shows the virtual driver as default input and output.
  std::optional<float> input_tone;
};

inline constexpr const char* usage =
    "usage: ruvane-test-host [--listen 127.0.0.1:PORT] [--audio virtual|jack|none]\n"
    "                        [--stun1 H:P] [--stun2 H:P] [--stun2-fallback H:P]\n"
    "                        [--input-tone LEVEL]   (with --audio virtual; LEVEL 0 to 1)\n";

// Reads the arguments after the program name; an error text on misuse.
std::expected<Options, std::string> parse_options(std::span<char*> arguments);

}  // namespace ruvane::test_host
