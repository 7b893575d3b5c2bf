/*
 * Checks parse_filter, which turns a comma-separated list of directives into a Filter whose
 * enabled(level, target) decides whether an event is written. Filter::default_filter and
 * filter_from_variable, which reads an optional C string, are checked as well. The parameterised
 * suites run one row per case: FilterDecides parses a value and checks one decision, and
 * FilterRejects checks that a bad value's error quotes the value and gives a reason.
 */
#include "log/filter.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace ruvane::log {
namespace {

constexpr std::string_view net_audio = "ruvane_app::net_audio";
constexpr std::string_view voice_qos = "ruvane_app::net_audio::voice_qos";
constexpr std::string_view engine = "ruvane_app::audio_engine";
constexpr std::string_view realtime = "ruvane_audio::realtime";

// One decision: the filter text, the event's level and target, and whether the event is written.
struct FilterCase {
  std::string value;
  Level level;
  std::string_view target;
  bool written;
};

// Names the case readably in test listings and failure messages.
void PrintTo(const FilterCase& c, std::ostream* os) {
  *os << '"' << c.value << "\" level " << static_cast<int>(c.level) << ' ' << c.target
      << (c.written ? " written" : " dropped");
}

// Parameterised over FilterCase; gtest uses the PrintTo overload above to name each case.
class FilterDecides : public testing::TestWithParam<FilterCase> {};

TEST_P(FilterDecides, EventByLevelAndTarget) {
  const auto& c = GetParam();
  const auto filter = parse_filter(c.value);
  // A parse failure stops the case and prints the parser's error.
  ASSERT_TRUE(filter.has_value()) << filter.error();
  EXPECT_EQ(filter->enabled(c.level, c.target), c.written)
      << "value \"" << c.value << "\", target " << c.target;
}

// The "WARN" row shows a level in capitals parses like "warn". The "voice_qos=off" row shows a
// longer target can switch off what a shorter one lets through.
INSTANTIATE_TEST_SUITE_P(
    Directives, FilterDecides,
    testing::Values(
        // A level alone applies to every target.
        FilterCase{"warn", Level::error, engine, true},
        FilterCase{"warn", Level::warn, net_audio, true},
        FilterCase{"warn", Level::info, net_audio, false},
        FilterCase{"trace", Level::trace, realtime, true},
        FilterCase{"off", Level::error, engine, false},
        FilterCase{"WARN", Level::warn, engine, true},
        // A target directive covers the module and everything below it, and
        // nothing else.
        FilterCase{"ruvane_app::net_audio=debug", Level::debug, net_audio, true},
        FilterCase{"ruvane_app::net_audio=debug", Level::debug, voice_qos, true},
        FilterCase{"ruvane_app::net_audio=debug", Level::trace, net_audio, false},
        FilterCase{"ruvane_app::net_audio=debug", Level::error, engine, false},
        // Plain text prefix: "ruvane_app::net" matches "ruvane_app::net_audio".
        FilterCase{"ruvane_app::net=info", Level::info, net_audio, true},
        // A bare target lets every level of it through.
        FilterCase{"ruvane_audio::realtime", Level::trace, realtime, true},
        FilterCase{"ruvane_audio::realtime", Level::error, engine, false},
        // The longest matching target decides, whatever the order.
        FilterCase{"ruvane_app=error,ruvane_app::net_audio=trace", Level::trace, voice_qos, true},
        FilterCase{"ruvane_app::net_audio=trace,ruvane_app=error", Level::warn, engine, false},
        FilterCase{"ruvane_app::net_audio=trace,ruvane_app::net_audio::voice_qos=off",
                   Level::error, voice_qos, false},
        FilterCase{"info,ruvane_app::net_audio=off", Level::error, net_audio, false},
        FilterCase{"info,ruvane_app::net_audio=off", Level::info, engine, true},
        // Between equal targets the later directive wins.
        FilterCase{"ruvane_app=error,ruvane_app=debug", Level::debug, engine, true},
        FilterCase{"debug,warn", Level::info, engine, false},
        // Blanks around directives and empty directives are ignored.
        FilterCase{" ruvane_app::stun = debug ,, ", Level::debug, "ruvane_app::stun", true},
        // Nothing matches: not written; an empty list matches nothing.
        FilterCase{"ruvane_app::stun=trace", Level::error, realtime, false},
        FilterCase{"", Level::error, engine, false}));

// The default lets error, warn and info through for every target and drops debug and trace.
TEST(DefaultFilter, InfoAndAboveOfEveryTarget) {
  const auto filter = Filter::default_filter();
  for (auto target : {engine, net_audio, voice_qos, realtime}) {
    EXPECT_TRUE(filter.enabled(Level::error, target));
    EXPECT_TRUE(filter.enabled(Level::warn, target));
    EXPECT_TRUE(filter.enabled(Level::info, target));
    EXPECT_FALSE(filter.enabled(Level::debug, target));
    EXPECT_FALSE(filter.enabled(Level::trace, target));
  }
}

// A value that parse_filter must refuse, and a piece of text its error must contain.
struct BadValue {
  std::string value;
  std::string reason;
};

void PrintTo(const BadValue& c, std::ostream* os) { *os << '"' << c.value << '"'; }

class FilterRejects : public testing::TestWithParam<BadValue> {};

TEST_P(FilterRejects, NamingValueAndReason) {
  const auto& c = GetParam();
  const auto filter = parse_filter(c.value);
  ASSERT_FALSE(filter.has_value());
  // The error quotes the whole value even when only one directive in it is bad, as "warn,a=b=c"
  // shows.
  EXPECT_NE(filter.error().find("\"" + c.value + "\""), std::string::npos) << filter.error();
  EXPECT_NE(filter.error().find(c.reason), std::string::npos) << filter.error();
}

// An empty level after "=" is reported as the empty string in quotes, and a directive that starts
// with "=" as having no target.
INSTANTIATE_TEST_SUITE_P(
    Values, FilterRejects,
    testing::Values(BadValue{"ruvane_app=debug=trace", "more than one \"=\""},
                    BadValue{"warn,a=b=c", "more than one \"=\""},
                    BadValue{"ruvane_app::net_audio=loud", "\"loud\" is not a level"},
                    BadValue{"ruvane_app=", "\"\" is not a level"},
                    BadValue{"=debug", "no target"}));

TEST(FilterFromVariable, AbsentMeansDefault) {
  // A null pointer stands for an unset variable: no problem is reported and the default filter is
  // used.
  const auto choice = filter_from_variable(nullptr);
  EXPECT_FALSE(choice.problem.has_value());
  EXPECT_TRUE(choice.filter.enabled(Level::info, engine));
  EXPECT_FALSE(choice.filter.enabled(Level::debug, engine));
}

TEST(FilterFromVariable, UnparsableIsReportedAndLogsNothing) {
  const auto choice = filter_from_variable("a=b=c");
  ASSERT_TRUE(choice.problem.has_value());
  EXPECT_NE(choice.problem->find("\"a=b=c\""), std::string::npos);
  // An unparsable value yields a filter that writes nothing, not even errors, rather than the
  // default.
  EXPECT_FALSE(choice.filter.enabled(Level::error, engine));
  EXPECT_FALSE(choice.filter.enabled(Level::error, "a"));
}

TEST(FilterFromVariable, NotUtf8IsReportedAndFallsBackToDefault) {
  // The bytes after "=" are not valid UTF-8. The problem says so and shows them as escaped hex,
  // and the default filter is used, unlike the unparsable case above.
  const auto choice = filter_from_variable("ruvane_app=\xff\xfe");
  ASSERT_TRUE(choice.problem.has_value());
  EXPECT_NE(choice.problem->find("UTF-8"), std::string::npos);
  EXPECT_NE(choice.problem->find("\\xff\\xfe"), std::string::npos) << *choice.problem;
  EXPECT_TRUE(choice.filter.enabled(Level::info, engine));
  EXPECT_FALSE(choice.filter.enabled(Level::debug, "ruvane_app"));
}

TEST(FilterFromVariable, ValidValueHasNoProblem) {
  const auto choice = filter_from_variable("ruvane_app::net_audio=debug");
  EXPECT_FALSE(choice.problem.has_value());
  EXPECT_TRUE(choice.filter.enabled(Level::debug, voice_qos));
}

}  // namespace
}  // namespace ruvane::log
