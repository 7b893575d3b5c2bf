/*
 * Tests the click detector on its own. scan takes interleaved samples and a stride, looks only at
 * the first channel of each frame, and returns true when a +0.95, −0.95, +0.95 click follows at
 * least quiet_needed quiet frames. quiet_run and click_state persist between scans, so a click
 * split across two blocks is still found. A noisy or NaN frame breaks the quiet run.
 */
#include "direct_asio/click_detector.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using ruvane::direct_asio::ClickDetector;

std::vector<float> quiet_then_click(std::size_t quiet, std::size_t stride = 1) {
  std::vector<float> v((quiet + 3) * stride, 0.0F);
  for (std::size_t ch = 0; ch < stride; ++ch) {
    v[quiet * stride + ch] = 0.95F;
    v[(quiet + 1) * stride + ch] = -0.95F;
    v[(quiet + 2) * stride + ch] = 0.95F;
  }
  return v;
}

ClickDetector at_48k() {
  ClickDetector d;
  // 48 quiet frames is one millisecond at 48 kHz.
  d.quiet_needed = 48;
  return d;
}

TEST(ClickDetector, NeedsAMillisecondOfQuietBeforeTheClick) {
  auto enough = at_48k();
  EXPECT_TRUE(enough.scan(quiet_then_click(48), 1));
  EXPECT_EQ(enough.click_state, 0U);
  EXPECT_EQ(enough.quiet_run, 0U);

  auto short_of_it = at_48k();
  EXPECT_FALSE(short_of_it.scan(quiet_then_click(47), 1));
}

TEST(ClickDetector, ReadsTheFirstChannelOfEachFrame) {
  auto d = at_48k();
  EXPECT_TRUE(d.scan(quiet_then_click(48, 2), 2));
  // Only the right channel carries a click: not seen.
  auto right_only = quiet_then_click(48, 2);
  for (std::size_t i = 0; i < right_only.size(); i += 2) right_only[i] = 0.0F;
  auto e = at_48k();
  EXPECT_FALSE(e.scan(right_only, 2));
}

TEST(ClickDetector, StateCarriesAcrossBlocks) {
  auto d = at_48k();
  const auto all = quiet_then_click(48);
  // Split between the second and third frame of the click.
  const std::span<const float> samples(all);
  EXPECT_FALSE(d.scan(samples.first(50), 1));
  // After 48 quiet frames and two click frames, click_state is 2, waiting for the third click
  // frame.
  EXPECT_EQ(d.click_state, 2U);
  EXPECT_TRUE(d.scan(samples.subspan(50), 1));
}

TEST(ClickDetector, NoisyOrNaNFramesBreakTheQuietRun) {
  // Both small offsets count as noise, and NaN does too.
  for (const float breaker : {0.05F, -0.06F, std::nanf("")}) {
    auto d = at_48k();
    auto v = quiet_then_click(60);
    // Index 12 lies inside the 60-frame quiet run, leaving frames 13 to 59: 47 quiet frames, one
    // short of 48.
    v[12] = breaker;  // leaves 47 quiet frames before the click
    EXPECT_FALSE(d.scan(v, 1)) << breaker;
  }
}

TEST(ClickDetector, BrokenPatternRestartsAndCountsTheFrame) {
  auto d = at_48k();
  std::vector<float> v(48, 0.0F);
  v.insert(v.end(), {0.95F, 0.0F});  // + then quiet: back to 0, quiet_run 49
  EXPECT_FALSE(d.scan(v, 1));
  EXPECT_EQ(d.click_state, 0U);
  EXPECT_EQ(d.quiet_run, 49U);
  // The quiet run still holds, so a click right away is found.
  EXPECT_TRUE(d.scan(std::vector<float>{0.95F, -0.95F, 0.95F}, 1));
}

TEST(ClickDetector, ManyClicksInOneBlockAreOneEvent) {
  auto d = at_48k();
  auto v = quiet_then_click(48);
  const auto again = quiet_then_click(48);
  v.insert(v.end(), again.begin(), again.end());
  // Two full clicks in one block still give one true result.
  EXPECT_TRUE(d.scan(v, 1));
}

}  // namespace
