#pragma once
// The named arguments of one command call, read by type. Every failure is
// the full rejection text: "invalid args `{key}` for command `{command}`:
// {reason}", the reason being "command {command} missing required key {key}"
// for a missing key, or a description of the mismatch.
//
// Keys match exactly and case-sensitively; keys a command does not read are
// ignored. Any thread; not real-time safe.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.hpp"

namespace ruvane::app {

class Arguments {
 public:
  // `arguments_json` is normally an object; any other value, or a text that
  // is no JSON at all, reads as an object without keys.
  Arguments(std::string command, std::string_view arguments_json);

  const std::string& command() const noexcept { return command_; }

  // A JSON string.
  std::expected<std::string, std::string> text(std::string_view key) const;
  // true or false.
  std::expected<bool, std::string> boolean(std::string_view key) const;
  // Any JSON number, integers included, as the nearest 32-bit float.
  std::expected<float, std::string> number_f32(std::string_view key) const;
  // A JSON number written without fraction or exponent, 0 to 65535.
  std::expected<std::uint16_t, std::string> port(std::string_view key) const;
  // A JSON array of strings (possibly empty).
  std::expected<std::vector<std::string>, std::string> text_list(std::string_view key) const;
  // Optional text: a missing key and null are none; a string is the text.
  std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;

 private:
  std::expected<const json::Value*, std::string> required(std::string_view key) const;
  const json::Value* find(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view reason) const;

  std::string command_;
  std::shared_ptr<const json::Value> object_;
};

}  // namespace ruvane::app
