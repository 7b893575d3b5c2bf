#include "net_audio/sequence_check.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ruvane::net_audio {
namespace {

// One packet and the check's verdict on it: 'A' accepted, 'L' late,
// 'R' accepted as a restart; with the gaps counted for it.
struct Step {
  std::uint32_t sequence;
  char verdict;
  std::uint32_t gaps = 0;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

TEST(SequenceCheck, Table) {
  const Case cases[] = {
      {"first packet is accepted as it comes", {{123456, 'A'}, {123457, 'A'}}},
      {"gap, late, in order", {{10, 'A'}, {11, 'A'}, {15, 'A', 3}, {12, 'L'}, {16, 'A'}}},
      {"gap across the wrap", {{0xFFFFFFEF, 'A'}, {5, 'A', 21}, {6, 'A'}}},
      {"half the range ahead is late", {{100, 'A'}, {101 + 0x80000000U, 'L'}, {101, 'A'}}},
      {"repeat is late", {{7, 'A'}, {7, 'L'}}},
      // Up to 100 behind, a pair in order is still late: plain reordering.
      {"100 behind stays late", {{500, 'A'}, {401, 'L'}, {402, 'L'}, {501, 'A'}}},
      // The bandmate starts its stream again at 0 after 5000 packets.
      {"restart is followed from the second packet",
       {{5000, 'A'}, {5001, 'A'}, {0, 'L'}, {1, 'R'}, {2, 'A'}, {4, 'A', 1}, {3, 'L'}}},
      {"restart pair must be consecutive", {{5000, 'A'}, {0, 'L'}, {2, 'L'}, {3, 'R'}, {4, 'A'}}},
      {"an in-order packet between cancels the held restart",
       {{5000, 'A'}, {0, 'L'}, {5001, 'A'}, {1, 'L'}, {5002, 'A'}}},
      {"a late packet within the window also cancels it", {{5000, 'A'}, {0, 'L'}, {4990, 'L'}, {1, 'L'}}},
      // One stray datagram a million ahead: accepted with its gap, then the
      // real stream takes over again two packets later.
      {"stray far ahead costs one packet",
       {{300, 'A'}, {1'000'301, 'A', 1'000'000}, {301, 'L'}, {302, 'R'}, {303, 'A'}}},
      {"restart across the wrap", {{3, 'A'}, {0xFFFFFF00, 'L'}, {0xFFFFFF01, 'R'}, {0xFFFFFF02, 'A'}}},
      {"101 behind is a probable restart", {{1000, 'A'}, {900, 'L'}, {901, 'R'}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SequenceCheck check;
    for (const auto& step : c.steps) {
      const SequenceVerdict v = check.check(step.sequence);
      const char got = !v.accepted ? 'L' : v.restarted ? 'R' : 'A';
      EXPECT_EQ(got, step.verdict) << step.sequence;
      EXPECT_EQ(v.gaps, step.gaps) << step.sequence;
    }
  }
}

TEST(SequenceCheck, ResetForgetsTheExpectedNumberAndAHeldRestart) {
  SequenceCheck check;
  EXPECT_TRUE(check.check(5000).accepted);
  EXPECT_FALSE(check.check(0).accepted);  // held
  check.reset();
  EXPECT_FALSE(check.expected().has_value());
  const SequenceVerdict v = check.check(1);
  EXPECT_TRUE(v.accepted);
  EXPECT_FALSE(v.restarted);  // a fresh start, not a restart
  EXPECT_EQ(check.expected(), 2U);
}

}  // namespace
}  // namespace ruvane::net_audio
