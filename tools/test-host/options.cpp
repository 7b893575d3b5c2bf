/*
 * Fills Options from the command line, starting from the defaults in Options. Arguments are read
 * strictly as flag and value pairs, and a repeated flag overwrites the earlier value. The rule
 * that ties two flags together is checked only after the loop. Every failure becomes an error
 * text.
 */
#include "options.hpp"

#include <charconv>
#include <string_view>

namespace ruvane::test_host {

namespace {

std::expected<void, std::string> read_listen(std::string_view text, Options& options) {
  // The last colon splits host from port, so "::1:8080" gives host "::1" and port "8080"; ":8080"
  // is accepted with an empty host.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected("--listen needs HOST:PORT");
  const std::string_view port = text.substr(colon + 1);
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // A parse failure, trailing text such as "80x", an empty port or a value above 65535 is
  // rejected. Port 0 is accepted.
  if (ec != std::errc{} || end != port.data() + port.size() || value > 65535) {
    return std::unexpected("--listen: bad port " + std::string(port));
  }
  options.listen_host = std::string(text.substr(0, colon));
  options.listen_port = static_cast<std::uint16_t>(value);
  return {};
}

std::expected<void, std::string> read_input_tone(std::string_view text, Options& options) {
  float level = 0.0F;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), level);
  // The negated range test also rejects NaN, because every comparison with NaN is false.
  if (ec != std::errc{} || end != text.data() + text.size() || !(level >= 0.0F && level <= 1.0F)) {
    return std::unexpected("--input-tone: the level must be a number from 0 to 1, not " + std::string(text));
  }
  options.input_tone = level;
  return {};
}

}  // namespace

std::expected<Options, std::string> parse_options(std::span<char*> arguments) {
  Options options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view flag = arguments[i];
    // Any flag in the last position fails here with "needs a value", even an unknown one.
    if (i + 1 >= arguments.size()) return std::unexpected(std::string(flag) + " needs a value");
    const std::string_view value = arguments[++i];
    if (flag == "--listen") {
      if (auto ok = read_listen(value, options); !ok) return std::unexpected(ok.error());
    } else if (flag == "--audio") {
      if (value != "virtual" && value != "jack" && value != "none") {
        return std::unexpected("--audio must be virtual, jack or none");
      }
      options.audio = std::string(value);
    } else if (flag == "--stun1") {
      options.stun1 = std::string(value);
    } else if (flag == "--stun2") {
      options.stun2 = std::string(value);
    } else if (flag == "--stun2-fallback") {
      options.stun2_fallback = std::string(value);
    } else if (flag == "--input-tone") {
      if (auto ok = read_input_tone(value, options); !ok) return std::unexpected(ok.error());
    } else {
      return std::unexpected("unknown option " + std::string(flag));
    }
  }
  // Checked after the loop, so --input-tone may come before or after --audio.
  if (options.input_tone && options.audio != "virtual") {
    return std::unexpected("--input-tone needs --audio virtual");
  }
  return options;
}

}  // namespace ruvane::test_host
