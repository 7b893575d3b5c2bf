/*
 * Checks the conversions between 32-bit integer samples and float samples, and the length in
 * frames of one millisecond of quiet. Input samples are scaled by 2^-31. Output samples are mix
 * times volume scaled back up, saturated to the int32 range, truncated toward zero, and zero for
 * NaN. The frame count falls back to one for rates too low to give a whole frame, and for zero,
 * negative or NaN rates.
 */
#include "direct_asio/sample_conversion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "direct_asio/buffer_switch.hpp"

namespace {

using ruvane::direct_asio::int32_to_sample;
using ruvane::direct_asio::quiet_frames_needed;
using ruvane::direct_asio::sample_to_int32;

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr std::int32_t int_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t int_max = std::numeric_limits<std::int32_t>::max();

TEST(SampleConversion, InputIsScaledBy2PowMinus31) {
  EXPECT_EQ(int32_to_sample(int_max), 1.0F);  // rounds to the float 2^31
  EXPECT_EQ(int32_to_sample(int_min), -1.0F);
  EXPECT_EQ(int32_to_sample(0), 0.0F);
  // The smallest step, 1, maps exactly to 2^-31, so no precision is lost at the bottom of the
  // range.
  EXPECT_EQ(int32_to_sample(1), std::ldexp(1.0F, -31));
  // 2^30 × 2^-31 = 0.5, exact in float.
  EXPECT_EQ(int32_to_sample(1 << 30), 0.5F);
}

// Worked case {1.0, 0.5}: 0.5 × 2^31 = 1073741824, which still fits below int_max.
TEST(SampleConversion, OutputSaturatesTruncatesAndZeroesNaN) {
  const struct {
    float mix, volume;
    std::int32_t expected;
  } cases[] = {
      {1.0F, 1.0F, int_max},
      {1.0F, 0.5F, 1073741824},
      {-1.0F, 1.0F, int_min},
      {-2.0F, 1.0F, int_min},
      {2.0F, 1.0F, int_max},
      {nan, 1.0F, 0},
      {0.5F, nan, 0},
      {inf, 1.0F, int_max},
      {-inf, 1.0F, int_min},
      {inf, 0.0F, 0},  // inf × 0 is NaN
      {0.0F, 0.8F, 0},
      // The largest float below 2^31 still converts as it is.
      {2147483520.0F / 2147483648.0F, 1.0F, 2147483520},
      // Truncation toward zero: ±1.5 LSB.
      {std::ldexp(1.5F, -31), 1.0F, 1},
      {std::ldexp(-1.5F, -31), 1.0F, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sample_to_int32(c.mix, c.volume), c.expected) << c.mix << " at " << c.volume;
  }
}

// Frames are rate / 1000, truncated: 44100 gives 44.1, so 44, and 1999 gives 1. 999 would truncate
// to 0 and still gives 1, as do the non-positive and NaN rates.
TEST(SampleConversion, QuietFramesAreOneMillisecond) {
  const struct {
    double rate;
    std::uint64_t expected;
  } cases[] = {{48000.0, 48}, {44100.0, 44}, {96000.0, 96}, {1999.0, 1},
               {999.0, 1},    {0.0, 1},      {-48000.0, 1}, {std::nan(""), 1}};
  for (const auto& c : cases) EXPECT_EQ(quiet_frames_needed(c.rate), c.expected) << c.rate;
}

}  // namespace
