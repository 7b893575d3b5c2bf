/*
 * Turns a RUVANE_LOG value into a Filter and decides, for each event, whether its level and target
 * pass. filter_from_variable first checks the raw bytes for UTF-8. Then parse_filter splits the
 * value on commas, trims each piece and hands it to parse_directive; the first bad directive fails
 * the whole value. Filter::enabled scans every directive and keeps the matching one with the
 * longest target prefix. It then compares the event's verbosity with that directive's LevelFilter,
 * whose enumerator values line up with verbosity, so off (0) blocks every level.
 */
#include "log/filter.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "common/unicode.hpp"

namespace ruvane::log {
namespace {

constexpr std::string_view variable_name = "RUVANE_LOG";

std::string_view trim(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<LevelFilter> level_from_word(std::string_view word) {
  static constexpr std::array<std::pair<std::string_view, LevelFilter>, 6> words{{
      {"off", LevelFilter::off},
      {"error", LevelFilter::error},
      {"warn", LevelFilter::warn},
      {"info", LevelFilter::info},
      {"debug", LevelFilter::debug},
      {"trace", LevelFilter::trace},
  }};
  for (const auto& [name, level] : words) {
    // Only the input character is lowered, so the match depends on each table name being lower
    // case: "WARN" and "Warn" both give warn. The lengths must also be equal, so "warning" matches
    // no word.
    const bool same = std::ranges::equal(word, name, [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == b;
    });
    if (same) return level;
  }
  return std::nullopt;
}

// How verbose a level is, in the order of LevelFilter (error = 1 ... trace = 5).
int verbosity(Level level) {
  switch (level) {
    case Level::error: return 1;
    case Level::warn: return 2;
    case Level::info: return 3;
    case Level::debug: return 4;
    case Level::trace: return 5;
  }
  // Reached only for a value outside the enumerators, which is treated as the most verbose.
  return 5;
}

std::expected<Directive, std::string> parse_directive(std::string_view text) {
  const auto equals = text.find('=');
  if (equals == std::string_view::npos) {
    // A bare word that is not a level is read as a target with every level, e.g.
    // "ruvane_app::stun" lets all of that target's events through.
    if (auto level = level_from_word(text)) return Directive{"", *level};
    return Directive{std::string(text), LevelFilter::trace};
  }
  // A second '=' makes the split ambiguous, so "a=b=c" is rejected as a whole.
  if (text.find('=', equals + 1) != std::string_view::npos) {
    return std::unexpected(fmt::format("directive \"{}\" has more than one \"=\"", text));
  }
  const auto target = trim(text.substr(0, equals));
  const auto word = trim(text.substr(equals + 1));
  if (target.empty()) {
    return std::unexpected(fmt::format("directive \"{}\" has no target before \"=\"", text));
  }
  const auto level = level_from_word(word);
  if (!level) {
    return std::unexpected(fmt::format(
        "directive \"{}\": \"{}\" is not a level (error, warn, info, debug, trace, off)", text,
        word));
  }
  return Directive{std::string(target), *level};
}

// The value with every byte outside printable ASCII written as \xNN.
std::string escaped(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f) {
      out.push_back(c);
    } else {
      out += fmt::format("\\x{:02x}", byte);
    }
  }
  return out;
}

}  // namespace

Filter Filter::default_filter() { return Filter({Directive{"", LevelFilter::info}}); }

Filter Filter::nothing() { return Filter({}); }

Filter::Filter(std::vector<Directive> directives) : directives_(std::move(directives)) {}

bool Filter::enabled(Level level, std::string_view target) const {
  const Directive* decisive = nullptr;
  for (const auto& directive : directives_) {
    if (!target.starts_with(directive.target)) continue;
    // Because of >=, a later directive replaces an earlier one of the same length. E.g. with
    // "info,ruvane_app=debug" and target ruvane_app::stun, the directive ruvane_app (debug, 4)
    // wins, so debug (4) passes and trace (5) fails.
    if (decisive == nullptr || directive.target.size() >= decisive->target.size()) {
      decisive = &directive;
    }
  }
  // When no directive matches, the event is not written, so a filter without directives rejects
  // every event.
  return decisive != nullptr && verbosity(level) <= static_cast<int>(decisive->max_level);
}

std::expected<Filter, std::string> parse_filter(std::string_view value) {
  std::vector<Directive> directives;
  std::size_t start = 0;
  // Using <= lets the piece after the final comma be read; start then moves past value.size() and
  // the loop ends. An empty value yields one empty piece, which is skipped, and the result is a
  // filter with no directives.
  while (start <= value.size()) {
    auto comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    const auto text = trim(value.substr(start, comma - start));
    start = comma + 1;
    if (text.empty()) continue;
    auto directive = parse_directive(text);
    if (!directive) {
      return std::unexpected(fmt::format("{} value \"{}\" does not parse: {}", variable_name,
                                         value, directive.error()));
    }
    directives.push_back(std::move(*directive));
  }
  return Filter(std::move(directives));
}

FilterChoice filter_from_variable(const char* raw_value) {
  if (raw_value == nullptr) return {Filter::default_filter(), std::nullopt};
  const std::string_view value(raw_value);
  // Invalid UTF-8 falls back to the default filter, and the value is reported escaped so the
  // message stays printable ASCII.
  if (!ruvane::is_valid_utf8(value)) {
    return {Filter::default_filter(),
            fmt::format("{} value \"{}\" is not valid UTF-8; logging info and above",
                        variable_name, escaped(value))};
  }
  auto parsed = parse_filter(value);
  if (!parsed) {
    // A value that does not parse logs nothing, rather than keeping the directives read before the
    // error.
    return {Filter::nothing(), parsed.error() + "; nothing will be logged"};
  }
  return {std::move(*parsed), std::nullopt};
}

}  // namespace ruvane::log
