/*
 * Checks format_line and format_timestamp. format_line joins a timestamp, a level in five columns,
 * the target with a colon, the message and name=value fields into one line, and can wrap each part
 * in colour escape sequences. format_timestamp prints a UTC time with microseconds.
 */
#include "log/line_format.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace ruvane::log {
namespace {

using namespace std::chrono;

// 2026-12-14T16:07:10.123456Z
system_clock::time_point sample_time() {
  // A fixed time with a nonzero microsecond part, so the expected lines show all six fraction
  // digits.
  return sys_days{year{2026} / December / 14} + hours{16} + minutes{7} + seconds{10} +
         microseconds{123456};
}

TEST(LineFormat, PlainLineHasTimeLevelTargetMessageAndFields) {
  const std::vector<Field> fields{{"seq", 3}, {"bytes", 261}};
  // One space follows the timestamp and INFO is padded to five columns, which gives two spaces
  // before INFO.
  EXPECT_EQ(format_line(sample_time(), Level::info, "ruvane_app::net_audio", "Sent packet",
                        fields, false),
            "2026-12-14T16:07:10.123456Z  INFO ruvane_app::net_audio: Sent packet seq=3 bytes=261");
}

TEST(LineFormat, LevelsAreRightAlignedInFiveColumns) {
  const struct {
    Level level;
    std::string_view shown;
  } cases[] = {{Level::trace, "TRACE"}, {Level::debug, "DEBUG"}, {Level::info, " INFO"},
               {Level::warn, " WARN"}, {Level::error, "ERROR"}};
  for (const auto& c : cases) {
    const auto line = format_line(sample_time(), c.level, "t", "m", {}, false);
    EXPECT_EQ(line, "2026-12-14T16:07:10.123456Z " + std::string(c.shown) + " t: m");
  }
}

TEST(LineFormat, FieldValuesOfEveryKind) {
  const std::vector<Field> fields{
      {"text", "ASIO4ALL v2"},      {"flag", true},
      {"big", std::uint64_t{18446744073709551615u}},
      {"negative", std::int64_t{-5}}, {"latency_ms", 10.666666666666666},
      {"rate", 48000.0},            {"names", std::vector<std::string>{"a", "b c"}},
      {"none", std::vector<std::string>{}}};
  // Each kind prints its own way: the largest uint64 in full, a double with all its digits but
  // 48000.0 with no fraction, and string lists in brackets joined by ", ", an empty one as [].
  EXPECT_EQ(format_line(sample_time(), Level::warn, "x", "msg", fields, false),
            "2026-12-14T16:07:10.123456Z  WARN x: msg text=ASIO4ALL v2 flag=true "
            "big=18446744073709551615 negative=-5 latency_ms=10.666666666666666 rate=48000 "
            "names=[a, b c] none=[]");
}

TEST(LineFormat, ColourWrapsEachPartAndKeepsTheText) {
  const std::vector<Field> fields{{"seq", 3}};
  const auto line =
      format_line(sample_time(), Level::error, "ruvane_app::stun", "Failed", fields, true);
  // With colour on, the timestamp, level, target, colon, field name and equals sign each get their
  // own escape sequence and reset, while the spaces, the message and the field value carry none.
  EXPECT_EQ(line,
            "\x1b[2m2026-12-14T16:07:10.123456Z\x1b[0m \x1b[31mERROR\x1b[0m "
            "\x1b[2mruvane_app::stun\x1b[0m\x1b[2m:\x1b[0m Failed "
            "\x1b[3mseq\x1b[0m\x1b[2m=\x1b[0m3");
}

TEST(LineFormat, EachLevelHasItsColour) {
  const struct {
    Level level;
    std::string_view code;
  } cases[] = {{Level::trace, "\x1b[35mTRACE"}, {Level::debug, "\x1b[34mDEBUG"},
               {Level::info, "\x1b[32m INFO"}, {Level::warn, "\x1b[33m WARN"},
               {Level::error, "\x1b[31mERROR"}};
  for (const auto& c : cases) {
    EXPECT_NE(format_line(sample_time(), c.level, "t", "m", {}, true).find(c.code),
              std::string::npos);
  }
}

TEST(LineFormat, TimestampPadsEveryPart) {
  const auto when = sys_days{year{2027} / January / 2} + hours{3} + minutes{4} + seconds{5} +
                    microseconds{6};
  // Every part is zero-padded to its width, and the microseconds to six digits, so 6 becomes
  // 000006.
  EXPECT_EQ(format_timestamp(when), "2027-01-02T03:04:05.000006Z");
}

}  // namespace
}  // namespace ruvane::log
