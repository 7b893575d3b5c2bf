#pragma once
// Reading the flat JSON records that the command interface replies with
// (net_status, get_meters), for black-box tests.

#include <fmt/format.h>

#include <cstdint>
#include <regex>
#include <string>

namespace ruvane::testing {

// A number, boolean, null or string of a flat JSON object, as its JSON text
// ("" when absent).
inline std::string field(const std::string& json, const std::string& key) {
  const std::regex pattern(
      fmt::format(R"("{}":(null|true|false|-?[0-9.eE+-]+|"[^"]*"))", key));
  std::smatch match;
  return std::regex_search(json, match, pattern) ? match[1].str() : "";
}

// An unsigned number of a flat JSON object; throws when it is absent.
inline std::uint64_t number(const std::string& json, const std::string& key) {
  return std::stoull(field(json, key));
}

}  // namespace ruvane::testing
