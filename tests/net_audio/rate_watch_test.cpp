#include "net_audio/rate_watch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace ruvane::net_audio {
namespace {

using Clock = RateWatch::Clock;
using Mismatch = RateWatch::Mismatch;

constexpr std::uint32_t frames_per_period = 256;
constexpr std::uint32_t frames_per_packet = 64;

// A stretch of the bandmate's stream as the receiver thread sees it: one
// period at a time, in packets of 64 frames sent together at the period's
// end.
struct Segment {
  double seconds = 0;
  double bandmate_rate = 48000;  // frames a second; 0: a pause, nothing comes
  std::uint32_t local_rate = 48000;
  std::uint8_t channels = 1;
  unsigned lose_every = 0;  // every n-th packet never comes
  // The segment's first seconds of stream queued and arrive at once (a
  // receiver that started late, a stall on the way).
  double queued = 0;
  // Every `late_every` seconds the receiver thread reads `late_by` late,
  // and what came meanwhile arrives at once.
  double late_every = 0;
  double late_by = 0;
};

struct Case {
  const char* name;
  std::vector<Segment> segments;
  std::vector<Mismatch> expected;
};

// Feeds the stream to a watch on a clock of the test's own; every
// mismatch the watch tells, in order.
std::vector<Mismatch> run(const std::vector<Segment>& segments) {
  RateWatch watch;
  std::vector<Mismatch> told;
  const Clock::time_point base = Clock::time_point{} + std::chrono::hours(1);
  double start = 0;
  std::uint64_t sequence = 0;
  std::uint32_t lost = 0;
  for (const Segment& segment : segments) {
    if (segment.bandmate_rate > 0) {
      const double period = frames_per_period / segment.bandmate_rate;
      for (double p = 1; p * period <= segment.seconds; ++p) {
        double arrival = std::max(start + p * period, start + segment.queued);
        if (segment.late_every > 0) {
          const double into = std::fmod(arrival, segment.late_every);
          if (into < segment.late_by) arrival += segment.late_by - into;
        }
        const auto at = base + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(arrival));
        for (std::uint32_t i = 0; i < frames_per_period / frames_per_packet; ++i) {
          if (segment.lose_every > 0 && ++sequence % segment.lose_every == 0) {
            ++lost;
            continue;
          }
          const auto mismatch = watch.on_packet(at, std::size_t{frames_per_packet} * segment.channels,
                                                segment.channels, lost, segment.local_rate);
          lost = 0;
          if (mismatch) told.push_back(*mismatch);
        }
      }
    }
    start += segment.seconds;
  }
  return told;
}

// "[ 48000/44100 ]": this engine's rate and the bandmate's, per line told.
std::string describe(const std::vector<Mismatch>& mismatches) {
  std::string text = "[";
  for (const auto& m : mismatches) text += " " + std::to_string(m.local_rate) + "/" + std::to_string(m.bandmate_rate);
  return text + " ]";
}

TEST(RateWatch, Table) {
  const Mismatch told_44100{48000, 44100};
  const Case cases[] = {
      {"equal rates", {{.seconds = 30}}, {}},
      {"0.5 % fast", {{.seconds = 30, .bandmate_rate = 48240}}, {}},
      {"0.5 % slow", {{.seconds = 30, .bandmate_rate = 47760}}, {}},
      {"8 % off: one line, not one a window", {{.seconds = 30, .bandmate_rate = 44100}}, {told_44100}},
      {"the other side of the same pair", {{.seconds = 30, .bandmate_rate = 48000, .local_rate = 44100}},
       {{44100, 48000}}},
      {"a rate off the common ones, to 10 Hz", {{.seconds = 30, .bandmate_rate = 46213}}, {{48000, 46210}}},
      // Stereo packets carry two samples a frame.
      {"stereo at equal rates", {{.seconds = 30, .channels = 2}}, {}},
      {"stereo 8 % off", {{.seconds = 30, .bandmate_rate = 44100, .channels = 2}}, {told_44100}},
      // Packets that never came still took their time.
      {"every 10th packet lost at equal rates", {{.seconds = 30, .lose_every = 10}}, {}},
      {"every 7th packet lost 8 % off", {{.seconds = 30, .bandmate_rate = 44100, .lose_every = 7}}, {told_44100}},
      // The bandmate's driver stops for a second within a window.
      {"pause in the middle", {{.seconds = 1.5}, {.seconds = 1, .bandmate_rate = 0}, {.seconds = 20}}, {}},
      {"pauses while off, told once",
       {{.seconds = 8, .bandmate_rate = 44100},
        {.seconds = 2, .bandmate_rate = 0},
        {.seconds = 12, .bandmate_rate = 44100}},
       {told_44100}},
      // Half a second queued before the receiver thread read any of it.
      {"the stream's start arrives at once", {{.seconds = 30, .queued = 0.5}}, {}},
      // The way stalls for two seconds, then everything comes at once.
      {"a stall, then its backlog in one burst", {{.seconds = 3}, {.seconds = 20, .queued = 2}}, {}},
      {"the receiver thread reads 150 ms late now and then",
       {{.seconds = 30, .late_every = 1.7, .late_by = 0.15}}, {}},
      {"8 % off, read 50 ms late now and then",
       {{.seconds = 30, .bandmate_rate = 44100, .late_every = 1.7, .late_by = 0.05}}, {told_44100}},
      // Either side changes its rate during the jam.
      {"the bandmate's rate back and forth",
       {{.seconds = 12, .bandmate_rate = 44100}, {.seconds = 12}, {.seconds = 12, .bandmate_rate = 44100}},
       {told_44100, told_44100}},
      {"the bandmate's rate changes while off",
       {{.seconds = 12, .bandmate_rate = 44100}, {.seconds = 12, .bandmate_rate = 96000}},
       {told_44100, {48000, 96000}}},
      {"this engine's rate changes while off, then matches",
       {{.seconds = 12, .bandmate_rate = 44100},
        {.seconds = 12, .bandmate_rate = 44100, .local_rate = 96000},
        {.seconds = 12, .bandmate_rate = 44100, .local_rate = 44100}},
       {told_44100, {96000, 44100}}},
      {"this engine's rate back and forth",
       {{.seconds = 12, .bandmate_rate = 44100, .local_rate = 44100},
        {.seconds = 12, .bandmate_rate = 44100},
        {.seconds = 12, .bandmate_rate = 44100, .local_rate = 44100},
        {.seconds = 12, .bandmate_rate = 44100}},
       {told_44100, told_44100}},
      {"local rate unknown", {{.seconds = 30, .bandmate_rate = 44100, .local_rate = 0}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(run(c.segments)), describe(c.expected));
  }
}

TEST(RateWatch, RoundedRate) {
  const struct {
    double measured;
    std::uint32_t told;
  } cases[] = {
      {44100.0, 44100}, {44093.4, 44100}, {44300.0, 44100}, {47901.0, 48000}, {22050.7, 22050},
      {46213.0, 46210}, {46216.0, 46220}, {4.0, 0},         {0.0, 0},         {-5.0, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},       {1e12, std::numeric_limits<std::uint32_t>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(rounded_rate(c.measured), c.told) << c.measured;
}

}  // namespace
}  // namespace ruvane::net_audio
