#pragma once
// The log filter: which events (level, target) get written. Read from the
// variable RUVANE_LOG, a comma-separated list of directives:
//
//   warn                         every target, warn and error
//   ruvane_app::net_audio=debug  that target (and every target beginning
//                                with that text), debug and above
//   ruvane_app::stun             that target, every level
//   off                          nothing
//
// A target directive matches every event whose target begins with the
// directive's text (a plain text prefix, so "ruvane_app::net" also matches
// "ruvane_app::net_audio"). When several directives match, the one with the
// longest target decides (a level-only directive counts as the empty
// target; between equal targets the later directive wins). Events that no
// directive matches are not written. Level words are case-insensitive;
// empty directives (",,") are skipped.
//
// Everything here is plain data and pure functions: any thread, not
// real-time safe (allocates).

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.hpp"

namespace ruvane::log {

// The most verbose level a directive lets through; `off` lets none through.
enum class LevelFilter { off, error, warn, info, debug, trace };

struct Directive {
  std::string target;  // empty: every target
  LevelFilter max_level;
};

class Filter {
 public:
  // Info and above for every target: the filter when RUVANE_LOG is absent.
  static Filter default_filter();
  // Lets no event through.
  static Filter nothing();

  explicit Filter(std::vector<Directive> directives);

  bool enabled(Level level, std::string_view target) const;
  const std::vector<Directive>& directives() const { return directives_; }

 private:
  std::vector<Directive> directives_;
};

// Parses a directive list. The error names the value and the reason.
std::expected<Filter, std::string> parse_filter(std::string_view value);

// The filter for a raw RUVANE_LOG value (nullptr: the variable is absent),
// with the message to report on standard error when the value is not valid
// UTF-8 (then the default filter applies) or does not parse (then nothing
// is logged).
struct FilterChoice {
  Filter filter;
  std::optional<std::string> problem;
};
FilterChoice filter_from_variable(const char* raw_value);

}  // namespace ruvane::log
