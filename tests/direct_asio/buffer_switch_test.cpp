// The buffer switch called by hand over buffers of the test's own.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "buffer_switch_rig.hpp"

namespace {

using namespace std::chrono_literals;
using ruvane::store_f32;
using ruvane::direct_asio::testing::BufferSwitchRig;
using ruvane::direct_asio::testing::RigOptions;
using ruvane::direct_asio::testing::untouched;

constexpr std::int32_t int_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t int_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t half_scale = 1 << 30;  // 0.5

// Sample k (from 1) is k / 4096, so it plays as k × 2^19.
std::vector<float> numbered_samples(std::size_t n) {
  // k / 4096 is exact in float for these sizes. At output scale each sample becomes the integer k
  // × 2^19, so an output value tells which sample played.
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i + 1) / 4096.0F;
  return v;
}

bool all_equal(const std::vector<std::int32_t>& v, std::int32_t value) {
  return std::all_of(v.begin(), v.end(), [&](std::int32_t s) { return s == value; });
}

bool all_equal(const std::vector<float>& v, float value) {
  return std::all_of(v.begin(), v.end(), [&](float s) { return s == value; });
}

// ---------------------------------------------------------------- input

TEST(BufferSwitchInput, MonoAveragesTwoInputsAtFullScale) {
  // With two inputs in a mono session, capture receives their average. int_max and int_min come
  // out as 0.0, so the peak is 0 even though each input is at full scale.
  BufferSwitchRig rig({.inputs = 2, .channels = 1});
  rig.set_input(0, int_max);
  rig.set_input(1, int_min);
  rig.call();
  const auto captured = rig.drain_capture();
  ASSERT_EQ(captured.size(), rig.frames);
  EXPECT_TRUE(all_equal(captured, 0.0F));
  EXPECT_EQ(rig.peak(), 0.0F);

  // Averaged, not summed.
  rig.set_input(0, half_scale);
  // 0.5 and 0.25 average to 0.375, where a sum would give 0.75. The peak follows the averaged
  // value.
  rig.set_input(1, half_scale / 2);
  rig.call();
  EXPECT_TRUE(all_equal(rig.drain_capture(), 0.375F));
  EXPECT_EQ(rig.peak(), 0.375F);
}

TEST(BufferSwitchInput, MostNegativeSampleIsMinusOneWithPeakOne) {
  BufferSwitchRig rig({.inputs = 1, .channels = 1});
  // int_min is −2^31, which maps to exactly −1.0. The peak is its magnitude, 1.0.
  rig.set_input(0, int_min);
  rig.call();
  const auto captured = rig.drain_capture();
  ASSERT_EQ(captured.size(), rig.frames);
  EXPECT_TRUE(all_equal(captured, -1.0F));
  EXPECT_EQ(rig.peak(), 1.0F);
}

TEST(BufferSwitchInput, StereoInterleavesAndCopiesASingleInputRight) {
  {
    // With two inputs in stereo, each frame is written left then right.
    BufferSwitchRig rig({.frames = 4, .inputs = 2, .channels = 2});
    rig.set_input(0, half_scale);
    rig.set_input(1, -half_scale);
    rig.call();
    EXPECT_EQ(rig.drain_capture(),
              (std::vector<float>{0.5F, -0.5F, 0.5F, -0.5F, 0.5F, -0.5F, 0.5F, -0.5F}));
  }
  {
    BufferSwitchRig rig({.frames = 4, .inputs = 1, .channels = 2});
    // Only half 0 is filled. With a single input in a stereo session, each value is copied to both
    // sides, and int_min again reads as −1.0.
    rig.inputs[0][0] = {half_scale, 0, -half_scale, int_min};
    rig.call();
    EXPECT_EQ(rig.drain_capture(),
              (std::vector<float>{0.5F, 0.5F, 0.0F, 0.0F, -0.5F, -0.5F, -1.0F, -1.0F}));
  }
}

TEST(BufferSwitchInput, ReadsTheHalfTheDriverNames) {
  BufferSwitchRig rig({.frames = 2, .inputs = 1, .outputs = 1});
  rig.inputs[0][0] = {half_scale, half_scale};
  rig.inputs[0][1] = {-half_scale, -half_scale};
  // When half 1 is named, input is read from half 1 and output is written only to half 1. Half 0
  // keeps the marker, and the monitored −0.5 reaches half 1 as −half_scale.
  rig.call(1);
  EXPECT_EQ(rig.drain_capture(), (std::vector<float>{-0.5F, -0.5F}));
  EXPECT_EQ(rig.output(0, 1), (std::vector<std::int32_t>{-half_scale, -half_scale}));
  EXPECT_TRUE(all_equal(rig.output(0, 0), untouched));
}

TEST(BufferSwitchInput, ChannelCountIsClampedToOneOrTwo) {
  const struct {
    std::uint32_t stored;
    std::uint64_t samples_per_frame;
  } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 2}, {0xFFFFFFFF, 2}};
  for (const auto& c : cases) {
    BufferSwitchRig rig({.frames = 64, .channels = c.stored});
    rig.call();
    EXPECT_EQ(rig.drain_capture().size(), 64 * c.samples_per_frame) << c.stored;
  }
}

TEST(BufferSwitchInput, SendBufIsTheCaptureFillBeforeThePush) {
  BufferSwitchRig rig({.frames = 64});
  rig.call();
  // send_buf reports the capture fill before this call's push: 0 on the first call, 64 on the
  // second.
  EXPECT_EQ(rig.engine.send_buf.load(), 0U);
  rig.call();
  EXPECT_EQ(rig.engine.send_buf.load(), 64U);
  // A full ring: the fill is 4096 and the block is dropped uncounted.
  while (rig.capture->available() < 4096) rig.call();
  rig.call();
  EXPECT_EQ(rig.engine.send_buf.load(), 4096U);
  EXPECT_EQ(rig.capture->available(), 4096U);
}

TEST(BufferSwitchInput, NoInputChannelFeedsNothingAndKeepsThePeak) {
  // With no input channel, nothing is captured or monitored and the peak keeps its earlier 0.25.
  // The output is still written, as zeros.
  BufferSwitchRig rig({.inputs = 0, .outputs = 1});
  store_f32(rig.engine.peak, 0.25F);
  rig.call();
  EXPECT_EQ(rig.capture->available(), 0U);
  EXPECT_EQ(rig.state->monitor_consumer.available(), 0U);
  EXPECT_EQ(rig.peak(), 0.25F);
  EXPECT_TRUE(all_equal(rig.output(0), 0));
}

// ---------------------------------------------------------------- output

TEST(BufferSwitchOutput, MonitorReachesEveryOutputInAMonoSession) {
  // In a mono session the monitored input goes to every output, scaled by volume: −1.0 × 0.5 =
  // −0.5, which is −half_scale. The monitor ring is emptied within the same call.
  BufferSwitchRig rig({.frames = 8, .inputs = 1, .outputs = 2, .playback = false, .volume = 0.5F});
  rig.set_input(0, int_min);  // -1.0 at volume 0.5
  rig.call();
  EXPECT_TRUE(all_equal(rig.output(0), -half_scale));
  EXPECT_TRUE(all_equal(rig.output(1), -half_scale));
  EXPECT_EQ(rig.state->monitor_consumer.available(), 0U);
}

TEST(BufferSwitchOutput, StereoSessionMapsLeftAndRight) {
  // In a stereo session left goes to output 0 and right to output 1. With only one output, just
  // the left side is written.
  BufferSwitchRig two({.frames = 8, .inputs = 2, .outputs = 2, .channels = 2});
  two.set_input(0, half_scale);
  two.set_input(1, -half_scale);
  two.call();
  EXPECT_TRUE(all_equal(two.output(0), half_scale));
  EXPECT_TRUE(all_equal(two.output(1), -half_scale));

  BufferSwitchRig one({.frames = 8, .inputs = 2, .outputs = 1, .channels = 2});
  one.set_input(0, half_scale);
  one.set_input(1, -half_scale);
  one.call();
  EXPECT_TRUE(all_equal(one.output(0), half_scale));  // left only
}

// Playback primed with a target of one block, so each call plays what was
// fed just before it.
RigOptions one_block_target(std::uint64_t frames = 8) {
  // A one-frame buffer target gives a target of one block, so each call primes at once and plays
  // what was fed just before it.
  return {.frames = frames, .inputs = 0, .outputs = 1, .buffer_frames = 1};
}

TEST(BufferSwitchOutput, ConvertsTheMixAtTheLimits) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  BufferSwitchRig rig(one_block_target());
  // Values of 1.0 and above clamp to int_max, and −1.0 and below to int_min. NaN becomes 0,
  // infinities go to the limits, and 0.5 becomes half_scale.
  rig.feed(std::vector<float>{1.0F, -1.0F, nan, inf, -inf, 0.5F, 2.0F, 0.0F});
  rig.call();
  EXPECT_EQ(rig.output(0), (std::vector<std::int32_t>{int_max, int_min, 0, int_max, int_min,
                                                      half_scale, int_max, 0}));

  // Volume scales the playback: 1.0 × 0.5 = 0.5, which is 1073741824, the same value as
  // half_scale.
  store_f32(rig.engine.volume, 0.5F);
  rig.feed(8, 1.0F);
  rig.call();
  EXPECT_TRUE(all_equal(rig.output(0), 1073741824));

  // A NaN volume produces silence in every sample.
  store_f32(rig.engine.volume, nan);
  rig.feed(8, 1.0F);
  rig.call();
  EXPECT_TRUE(all_equal(rig.output(0), 0));
}

TEST(BufferSwitchOutput, MixAddsMonitorAndPlaybackAndPadsWithZeros) {
  // Monitor 0.25 (2^29 / 2^31) plus playback 0.25 add up to 0.5, which is half_scale.
  BufferSwitchRig rig({.frames = 4, .inputs = 1, .outputs = 1, .buffer_frames = 1});
  rig.set_input(0, 1 << 29);  // 0.25
  rig.feed(std::vector<float>{0.25F, 0.25F, 0.25F, 0.25F});
  rig.call();
  EXPECT_TRUE(all_equal(rig.output(0), half_scale));
}

TEST(BufferSwitchOutput, NoOutputChannelSkipsThePlaybackEntirely) {
  // With no output channel the playback ring is not touched. All 4000 samples stay, recv_buf keeps
  // 77 and nothing is trimmed, although 4000 is far above the trim limit.
  BufferSwitchRig rig({.frames = 8, .inputs = 1, .outputs = 0, .buffer_frames = 1});
  rig.feed(4000, 0.1F);
  rig.engine.recv_buf.store(77);
  rig.call();
  EXPECT_EQ(rig.backlog(), 4000U);
  EXPECT_EQ(rig.engine.recv_buf.load(), 77U);
  EXPECT_EQ(rig.engine.skipped.load(), 0U);
}

// ---------------------------------------------------------------- playback

TEST(BufferSwitchPlayback, PrimesOnceTheTargetHasArrived) {
  // The target is 256 samples. 255 is not enough: the switch does not prime, pops nothing, reports
  // 255 in recv_buf and outputs zeros.
  BufferSwitchRig rig({.frames = 64, .inputs = 0, .outputs = 1, .buffer_frames = 256});
  rig.feed(255, 0.5F);
  rig.call();
  EXPECT_FALSE(rig.state->primed);
  EXPECT_EQ(rig.backlog(), 255U);
  EXPECT_EQ(rig.engine.recv_buf.load(), 255U);
  EXPECT_TRUE(all_equal(rig.output(0), 0));

  // At 256 the switch primes and plays one 64-sample block, leaving 192.
  rig.feed(1, 0.5F);
  rig.call();
  EXPECT_TRUE(rig.state->primed);
  EXPECT_EQ(rig.backlog(), 192U);
  EXPECT_EQ(rig.engine.recv_buf.load(), 192U);
  EXPECT_TRUE(all_equal(rig.output(0), half_scale));

  // Primed: plays while a block is there, below the target too.
  rig.call();
  // The backlog goes 192, 128, 64 and the switch stays primed, because each call still finds a
  // full block.
  rig.call();
  EXPECT_TRUE(rig.state->primed);
  EXPECT_EQ(rig.backlog(), 64U);
}

TEST(BufferSwitchPlayback, TargetIsAtLeastOneBlock) {
  // The cases fit target = max(buffer_frames, frames) × channels. 64 frames with a 256 buffer give
  // 256 in mono or 512 in stereo. 512 frames give 512 or 1024. Feeding target − 1 must not prime,
  // and one sample more must.
  const struct {
    std::uint64_t frames;
    std::uint32_t buffer_frames, channels;
    std::uint64_t target;
  } cases[] = {
      {64, 256, 1, 256}, {64, 256, 2, 512}, {512, 256, 1, 512}, {512, 256, 2, 1024},
      {256, 256, 2, 512}, {64, 1024, 2, 2048},
  };
  for (const auto& c : cases) {
    BufferSwitchRig rig({.frames = c.frames, .inputs = 0, .outputs = 1, .channels = c.channels,
                         .buffer_frames = c.buffer_frames});
    rig.feed(c.target - 1, 0.5F);
    rig.call();
    EXPECT_FALSE(rig.state->primed) << c.frames << "/" << c.buffer_frames << "/" << c.channels;
    rig.feed(1, 0.5F);
    rig.call();
    EXPECT_TRUE(rig.state->primed) << c.frames << "/" << c.buffer_frames << "/" << c.channels;
    EXPECT_EQ(rig.state->last_target, c.target);
  }
}

// The limit is the target plus 256 frames per channel: 512 in mono, 1024 in stereo. Going past it
// trims back to the target, not to the limit. For example, 513 in mono skips 257, leaving 256, of
// which 64 are played.
TEST(BufferSwitchPlayback, TrimsBeyondTargetPlus256FramesPerChannel) {
  const struct {
    std::uint32_t channels;
    std::uint64_t backlog, skipped;
  } cases[] = {
      {1, 256 + 256, 0},
      {1, 256 + 256 + 1, 257},
      {2, 512 + 512, 0},
      {2, 512 + 512 + 1, 513},
  };
  for (const auto& c : cases) {
    BufferSwitchRig rig({.frames = 64, .inputs = 0, .outputs = 1, .channels = c.channels,
                         .buffer_frames = 256});
    const std::uint64_t count = 64 * c.channels;
    const std::uint64_t target = 256 * c.channels;
    rig.feed(numbered_samples(c.backlog));
    rig.call();
    EXPECT_EQ(rig.engine.skipped.load(), c.skipped) << c.channels << "/" << c.backlog;
    EXPECT_EQ(rig.backlog(), c.backlog - c.skipped - count);
    EXPECT_EQ(rig.engine.recv_buf.load(), c.backlog - c.skipped - count);
    if (c.skipped > 0) {
      EXPECT_EQ(rig.backlog() + count, target);
      // The oldest samples went: the first one played is number skipped+1.
      EXPECT_EQ(rig.output(0)[0], static_cast<std::int32_t>((c.skipped + 1) << 19));
    }
  }
}

TEST(BufferSwitchPlayback, SkippedAccumulates) {
  BufferSwitchRig rig({.frames = 64, .inputs = 0, .outputs = 1, .buffer_frames = 256});
  rig.feed(1000, 0.1F);
  rig.call();  // 1000 → 256, then one block out
  rig.feed(1000, 0.1F);
  rig.call();  // 192 + 1000 → 256
  // First call: 1000 − 256 = 744 skipped, and one block played leaves 192. Second call: 192 + 1000
  // = 1192, and 1192 − 256 = 936 skipped.
  EXPECT_EQ(rig.engine.skipped.load(), 744U + 936U);
}

TEST(BufferSwitchPlayback, TargetGrowthUnprimesButShrinkDoesNot) {
  BufferSwitchRig rig({.frames = 64, .inputs = 0, .outputs = 1, .buffer_frames = 256});
  // The receiver is marked as streaming so that an underrun would be counted. The zero count below
  // therefore shows that unpriming on target growth is not an underrun.
  rig.receiver_streaming();
  rig.feed(512, 0.5F);
  rig.call();
  ASSERT_TRUE(rig.state->primed);
  ASSERT_EQ(rig.backlog(), 448U);

  // The new target of 1024 exceeds the backlog of 448. The switch unprimes without popping and
  // outputs zeros.
  rig.engine.buffer_frames->store(1024);
  rig.call();
  EXPECT_FALSE(rig.state->primed);
  EXPECT_EQ(rig.backlog(), 448U);  // waits for the new target
  EXPECT_TRUE(all_equal(rig.output(0), 0));
  EXPECT_EQ(rig.counters().underruns.load(), 0U);  // not an underrun

  // 448 + 576 = 1024 reaches the new target.
  rig.feed(576, 0.5F);
  rig.call();
  EXPECT_TRUE(rig.state->primed);

  // A smaller target leaves the switch primed, and playback goes on.
  rig.engine.buffer_frames->store(256);
  rig.call();
  EXPECT_TRUE(rig.state->primed);
  EXPECT_TRUE(all_equal(rig.output(0), half_scale));
}

TEST(BufferSwitchPlayback, UnderrunIsCountedOnlyWhileTheReceiverStreams) {
  const struct {
    bool recv_alive;
    std::uint32_t packets_received;
    std::uint32_t counted;
  } cases[] = {{true, 1, 1}, {false, 1, 0}, {true, 0, 0}};
  for (const auto& c : cases) {
    BufferSwitchRig rig({.frames = 64, .inputs = 0, .outputs = 1, .buffer_frames = 64});
    rig.counters().recv_alive.store(c.recv_alive);
    rig.counters().packets_received.store(c.packets_received);
    // 104 samples: the first call primes at the 64 target and plays 64, leaving 40 for a short
    // second call.
    rig.feed(64 + 40, 0.5F);
    rig.call();
    ASSERT_TRUE(rig.state->primed);
    rig.call();  // 40 left: an underrun
    EXPECT_FALSE(rig.state->primed);
    EXPECT_EQ(rig.counters().underruns.load(), c.counted);
    EXPECT_EQ(rig.counters().underrun_samples.load(), c.counted * 24U);
    EXPECT_EQ(rig.backlog(), 40U);  // nothing popped
    EXPECT_TRUE(all_equal(rig.output(0), 0));
    // Not primed: a further short block is not counted again.
    rig.call();
    EXPECT_EQ(rig.counters().underruns.load(), c.counted);
  }
}

TEST(BufferSwitchPlayback, NextPrimingReportsTheRebufferTime) {
  // The underrun happens at t+5 and priming comes back at t+42. The rebuffer time of 37 ms is
  // measured from the underrun, not from the first priming.
  BufferSwitchRig rig({.frames = 64, .inputs = 0, .outputs = 1, .buffer_frames = 64});
  rig.receiver_streaming();
  rig.feed(64, 0.5F);
  rig.call();
  rig.advance(5ms);
  rig.call();  // underrun at t+5
  ASSERT_EQ(rig.counters().underruns.load(), 1U);
  rig.advance(20ms);
  rig.call();  // still nothing
  rig.advance(17ms);
  rig.feed(64, 0.5F);
  rig.call();  // primed at t+42
  EXPECT_TRUE(rig.state->primed);
  EXPECT_EQ(rig.counters().max_rebuffer_ms.load(), 37U);
  EXPECT_FALSE(rig.state->underrun_at.has_value());

  // A priming without an underrun before it reports nothing more.
  rig.engine.buffer_frames->store(128);
  rig.advance(500ms);
  rig.feed(128, 0.5F);
  rig.call();
  rig.advance(500ms);
  rig.call();
  EXPECT_EQ(rig.counters().max_rebuffer_ms.load(), 37U);
}

TEST(BufferSwitchPlayback, BlockLargerThanTheRingNeverPrimes) {
  // 4096 stereo frames need a target of 8192 samples, twice the ring's capacity of 4096, so the
  // target can never be met.
  BufferSwitchRig rig({.frames = 4096, .inputs = 0, .outputs = 1, .channels = 2,
                       .buffer_frames = 256});
  rig.feed(4096, 0.5F);
  rig.call();
  EXPECT_FALSE(rig.state->primed);
  EXPECT_TRUE(all_equal(rig.output(0), 0));
}

// ---------------------------------------------------------------- resets

TEST(BufferSwitchResets, FirstCallMeasuresNoGap) {
  // The first call has no earlier time to compare against, so the gap stays 0. The maximum then
  // keeps 7 ms over the later 3 ms.
  BufferSwitchRig rig;
  rig.call();
  EXPECT_EQ(rig.counters().max_asio_gap_ms.load(), 0U);
  rig.advance(7ms);
  rig.call();
  EXPECT_EQ(rig.counters().max_asio_gap_ms.load(), 7U);
  rig.advance(3ms);
  rig.call();
  EXPECT_EQ(rig.counters().max_asio_gap_ms.load(), 7U);
}

TEST(BufferSwitchResets, GenerationChangeUnprimesAndSkipsOneGap) {
  BufferSwitchRig rig({.frames = 64, .inputs = 0, .outputs = 1, .buffer_frames = 256});
  // The first call primes and plays 64, leaving 256. The second plays another 64, leaving 192.
  rig.feed(320, 0.5F);
  rig.call();
  rig.advance(5ms);
  rig.call();
  ASSERT_TRUE(rig.state->primed);
  ASSERT_EQ(rig.backlog(), 192U);
  // A generation change unprimes, skips the 900 ms gap and records the new generation. The 192
  // left are below the 256 target, so the switch stays unprimed.
  rig.counters().generation.fetch_add(1);
  rig.advance(900ms);
  rig.call();  // no gap measured; 192 is below the target of 256
  EXPECT_FALSE(rig.state->primed);
  EXPECT_EQ(rig.backlog(), 192U);
  EXPECT_EQ(rig.counters().max_asio_gap_ms.load(), 5U);
  EXPECT_EQ(rig.state->last_generation, 1U);
  rig.advance(6ms);
  rig.call();
  // Gap measurement resumes on the next call, and 6 ms beats the earlier 5.
  EXPECT_EQ(rig.counters().max_asio_gap_ms.load(), 6U);
}

TEST(BufferSwitchResets, GenerationChangeDropsTheUnderrunTime) {
  BufferSwitchRig rig({.frames = 64, .inputs = 0, .outputs = 1, .buffer_frames = 64});
  rig.receiver_streaming();
  rig.feed(64, 0.5F);
  rig.call();
  rig.call();  // counted underrun
  ASSERT_TRUE(rig.state->underrun_at.has_value());
  // Any change of generation, here from 0 to the uint32 maximum, clears the underrun time. The
  // priming after 300 ms therefore reports no rebuffer.
  rig.counters().generation.store(0xFFFFFFFF);
  rig.advance(300ms);
  rig.feed(64, 0.5F);
  rig.call();
  EXPECT_TRUE(rig.state->primed);
  EXPECT_EQ(rig.counters().max_rebuffer_ms.load(), 0U);
}

TEST(BufferSwitchResets, ChannelChangeUnprimes) {
  // Stereo target 512, block 128; mono target 256, block 64.
  BufferSwitchRig rig({.frames = 64, .inputs = 0, .outputs = 2, .channels = 2,
                       .buffer_frames = 256});
  // Stereo target 512: priming plus three blocks of 128 leave 128.
  rig.feed(512, 0.5F);
  rig.call();
  rig.call();
  rig.call();
  ASSERT_TRUE(rig.state->primed);
  ASSERT_EQ(rig.backlog(), 128U);
  // The target shrinks, but the channel change alone waits for 256 again.
  rig.engine.channels->store(1);
  // The mono target of 256 is above the 128 left, and the channel change unprimes on its own, so
  // the output is zeros.
  rig.call();
  EXPECT_FALSE(rig.state->primed);
  EXPECT_EQ(rig.backlog(), 128U);
  EXPECT_TRUE(all_equal(rig.output(0), 0));
  EXPECT_EQ(rig.state->last_channels, 1U);
}

TEST(BufferSwitchResets, GenerationAtConstructionIsNotAChange) {
  // last_generation is taken at construction, so the first call does not treat 41 as a change.
  BufferSwitchRig rig({.generation = 41});
  EXPECT_EQ(rig.state->last_generation, 41U);
}

// ---------------------------------------------------------------- failure

TEST(BufferSwitchFailure, BadIndexFailsAndLaterCallsOnlyCount) {
  // Half indices 2 and −1 both fall outside the two halves. The failed call sets callback_failed
  // and is still counted. Later calls, even with a valid half, only count and measure the gap,
  // leaving the outputs, capture, playback ring and peak alone.
  for (const std::int64_t bad : {std::int64_t{2}, std::int64_t{-1}}) {
    BufferSwitchRig rig({.frames = 8, .inputs = 1, .outputs = 1, .buffer_frames = 1});
    rig.set_input(0, half_scale);
    rig.feed(64, 0.5F);
    rig.call(bad);
    EXPECT_TRUE(rig.state->callback_failed->load());
    EXPECT_EQ(rig.state->callback_count->load(), 1U);

    rig.call(0);
    rig.advance(9ms);
    rig.call(1);
    EXPECT_EQ(rig.state->callback_count->load(), 3U);
    EXPECT_EQ(rig.counters().max_asio_gap_ms.load(), 9U);  // steps before the check still run
    EXPECT_TRUE(all_equal(rig.output(0, 0), untouched));
    EXPECT_TRUE(all_equal(rig.output(0, 1), untouched));
    EXPECT_EQ(rig.capture->available(), 0U);
    EXPECT_EQ(rig.backlog(), 64U);
    EXPECT_EQ(rig.peak(), 0.0F);
  }
}

TEST(BufferSwitchFailure, CountWraps) {
  BufferSwitchRig rig;
  // callback_count wraps from the uint32 maximum to 0 instead of saturating.
  rig.state->callback_count->store(0xFFFFFFFF);
  rig.call();
  EXPECT_EQ(rig.state->callback_count->load(), 0U);
}

}  // namespace
