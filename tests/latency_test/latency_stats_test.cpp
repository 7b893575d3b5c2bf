/*
 * Checks latency_stats, which halves each round trip into a one-way time and reports its average,
 * minimum, maximum and jitter; an empty list gives a default-constructed result.
 */
#include "latency_test/latency_stats.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ruvane::latency_test {
namespace {

TEST(LatencyStats, EmptyListGivesNothing) {
  EXPECT_EQ(latency_stats({}), LatencyStats{});
}

TEST(LatencyStats, OneWayIsHalfTheRoundTrip) {
  struct Case {
    std::vector<double> round_trips;
    LatencyStats expected;
  };
  // In the third row the one-way values 15, 5 and 10 have mean 10 and squared deviations 25, 25
  // and 0, so jitter is sqrt(50/3) ≈ 4.0825, their population standard deviation.
  const Case cases[] = {
      {{20.0, 30.0}, {12.5, 10.0, 15.0, 2.5}},
      {{8.0}, {4.0, 4.0, 4.0, 0.0}},
      {{30.0, 10.0, 20.0}, {10.0, 5.0, 15.0, 4.08248290463863}},
  };
  for (const auto& c : cases) {
    const LatencyStats s = latency_stats(c.round_trips);
    EXPECT_DOUBLE_EQ(*s.avg, *c.expected.avg);
    EXPECT_DOUBLE_EQ(*s.min, *c.expected.min);
    EXPECT_DOUBLE_EQ(*s.max, *c.expected.max);
    EXPECT_NEAR(*s.jitter, *c.expected.jitter, 1e-12);
  }
}

}  // namespace
}  // namespace ruvane::latency_test
