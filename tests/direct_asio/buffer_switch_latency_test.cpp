// The buffer switch's part in the latency test: silence and clicks into the
// capture ring, muted output, and the click detector on the playback.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "buffer_switch_rig.hpp"

namespace {

using ruvane::direct_asio::testing::BufferSwitchRig;
using ruvane::direct_asio::testing::RigOptions;

// 1 << 30 is half of the int32 full scale, so an input held at this value reads as 0.5, which is
// checked below through the peak.
constexpr std::int32_t half_scale = 1 << 30;

// An empty vector also counts as all zero, since all_of over no elements is true.
bool all_zero(const std::vector<std::int32_t>& v) {
  return std::all_of(v.begin(), v.end(), [](std::int32_t s) { return s == 0; });
}

// A click on every channel of three frames after `quiet` silent frames,
// padded with silence to `frames` frames.
std::vector<float> click_block(std::uint64_t frames, std::uint64_t channels, std::uint64_t quiet) {
  // Samples are interleaved, so frame f of channel ch sits at f * channels + ch.
  std::vector<float> v(frames * channels, 0.0F);
  const float click[] = {0.95F, -0.95F, 0.95F};
  for (std::uint64_t f = 0; f < 3; ++f) {
    for (std::uint64_t ch = 0; ch < channels; ++ch) {
      const std::uint64_t index = (quiet + f) * channels + ch;
      // Click frames past the end are dropped. A two-frame block holds only 0.95, −0.95, and a
      // one-frame block holds only 0.95.
      if (index < v.size()) v[index] = click[f];
    }
  }
  return v;
}

// In test mode, with playback that plays each fed block at once.
RigOptions in_test(RigOptions options) {
  // A one-frame buffer target makes the playback target a single block. Whatever is fed just
  // before a call is then played in that call.
  options.buffer_frames = 1;
  options.test_mode = true;
  return options;
}

TEST(BufferSwitchLatency, OutputIsSilentMonitorIdleCaptureSilent) {
  // The input is at half scale and a full block is fed. Even so, test mode keeps the outputs at
  // zero, sends nothing to the monitor ring and puts silence in capture instead of the input.
  BufferSwitchRig rig(in_test({.frames = 16, .inputs = 1, .outputs = 2}));
  rig.set_input(0, half_scale);
  rig.feed(16, 0.5F);
  // 123 is a marker. It must survive the call, which shows the switch leaves send_buf alone in
  // test mode.
  rig.engine.send_buf.store(123);
  rig.call();
  EXPECT_TRUE(all_zero(rig.output(0)));
  EXPECT_TRUE(all_zero(rig.output(1)));
  EXPECT_EQ(rig.state->monitor_consumer.available(), 0U);
  EXPECT_EQ(rig.drain_capture(), std::vector<float>(16, 0.0F));
  EXPECT_EQ(rig.peak(), 0.5F);  // still measured from the real input
  EXPECT_EQ(rig.engine.send_buf.load(), 123U);
  EXPECT_EQ(rig.backlog(), 0U);  // the bandmate's stream is still consumed
}

TEST(BufferSwitchLatency, OutputIsSilentWithoutPlaybackToo) {
  BufferSwitchRig rig(in_test({.frames = 16, .inputs = 1, .outputs = 1, .playback = false}));
  rig.set_input(0, half_scale);
  // Left over in the monitor ring from before the test.
  rig.state->monitor_producer.push(std::vector<float>(16, 0.5F));
  rig.call();
  EXPECT_TRUE(all_zero(rig.output(0)));
}

TEST(BufferSwitchLatency, NoInputChannelStillSendsTheTestBlock) {
  BufferSwitchRig rig(in_test({.frames = 16, .inputs = 0, .outputs = 1}));
  // Even with no input channel, the ping click still goes into capture: one channel, 16 frames,
  // starting at frame 0.
  rig.latency().send_ping_click.store(true);
  rig.call();
  EXPECT_EQ(rig.drain_capture(), click_block(16, 1, 0));
}

TEST(BufferSwitchLatency, ClickIsWrittenOnEveryChannelOfThreeFrames) {
  const struct {
    std::uint64_t frames;
    std::uint32_t channels;
  } cases[] = {{16, 1}, {16, 2}, {2, 1}, {1, 2}};
  for (const auto& c : cases) {
    BufferSwitchRig rig(in_test({.frames = c.frames, .channels = c.channels}));
    rig.latency().send_echo_click.store(true);
    rig.call();
    EXPECT_EQ(rig.drain_capture(), click_block(c.frames, c.channels, 0))
        << c.frames << "/" << c.channels;
  }
}

TEST(BufferSwitchLatency, PingGoesBeforeAnEchoRequestedWithIt) {
  BufferSwitchRig rig(in_test({.frames = 16}));
  auto& latency = rig.latency();
  latency.send_ping_click.store(true);
  latency.send_echo_click.store(true);

  // Read before the call, so the stamp written during the call can be checked against the same
  // clock.
  const std::uint64_t before = latency.nanos_now();
  rig.call();
  // Each block carries only one click. The ping goes first and its flag is cleared, while the echo
  // request stays set for the next call.
  EXPECT_EQ(rig.drain_capture(), click_block(16, 1, 0));
  EXPECT_FALSE(latency.send_ping_click.load());
  EXPECT_TRUE(latency.send_echo_click.load());
  EXPECT_GE(latency.ping_sent_ns.load(), before);

  const std::uint64_t ping_sent = latency.ping_sent_ns.load();
  rig.call();
  EXPECT_EQ(rig.drain_capture(), click_block(16, 1, 0));
  EXPECT_FALSE(latency.send_echo_click.load());
  // Sending the echo clears only its own flag and leaves ping_sent_ns untouched, so it cannot
  // disturb a round trip being timed.
  EXPECT_EQ(latency.ping_sent_ns.load(), ping_sent);  // an echo is no ping

  rig.call();
  // With both requests used up, the third block is silence again.
  EXPECT_EQ(rig.drain_capture(), std::vector<float>(16, 0.0F));
}

TEST(BufferSwitchLatency, EchoNeedsAMillisecondOfQuietAt48k) {
  const struct {
    std::uint32_t channels;
    std::uint64_t quiet;
    bool found;
  } cases[] = {{1, 47, false}, {1, 48, true}, {2, 47, false}, {2, 48, true}};
  for (const auto& c : cases) {
    BufferSwitchRig rig(in_test({.frames = 64, .sample_rate = 48000.0, .channels = c.channels}));
    auto& latency = rig.latency();
    latency.ping_pending.store(true);
    // A send time of 1 lies before any reading of the clock, so a found echo yields a positive
    // round trip.
    latency.ping_sent_ns.store(1);
    rig.feed(click_block(64, c.channels, c.quiet));
    rig.call();
    EXPECT_EQ(latency.completed.load(), c.found ? 1U : 0U) << c.channels << "/" << c.quiet;
    EXPECT_EQ(latency.ping_pending.load(), !c.found);
    if (c.found) {
      EXPECT_GT(latency.round_trips_ns[0].load(), 0U);
    }
  }
}

TEST(BufferSwitchLatency, ClickSplitAcrossTwoBlocksIsFound) {
  BufferSwitchRig rig(in_test({.frames = 64}));
  auto& latency = rig.latency();
  latency.ping_pending.store(true);
  latency.ping_sent_ns.store(1);
  // With 62 quiet frames the click sits on frames 62, 63 and 64. The first block ends after two
  // click frames, so the detector has to carry its state into the next call.
  const auto both = click_block(128, 1, 62);  // frames 62, 63 | 64
  rig.feed(std::span<const float>(both).first(64));
  rig.call();
  EXPECT_EQ(latency.completed.load(), 0U);
  rig.feed(std::span<const float>(both).subspan(64));
  rig.call();
  EXPECT_EQ(latency.completed.load(), 1U);
}

TEST(BufferSwitchLatency, RoundTripRunsFromPingToEcho) {
  BufferSwitchRig rig(in_test({.frames = 64}));
  auto& latency = rig.latency();
  latency.send_ping_click.store(true);
  rig.call();
  const std::uint64_t sent = latency.ping_sent_ns.load();
  latency.ping_pending.store(true);  // the test thread's part
  rig.feed(click_block(64, 1, 50));
  rig.call();
  ASSERT_EQ(latency.completed.load(), 1U);
  const std::uint64_t after = latency.nanos_now();
  EXPECT_GT(latency.round_trips_ns[0].load(), 0U);
  // The stored round trip can be no longer than the span from the stamp to a clock reading taken
  // after the echo was found.
  EXPECT_LE(latency.round_trips_ns[0].load(), after - sent);
}

TEST(BufferSwitchLatency, EchoThatCannotBeStoredOnlyClearsThePing) {
  // With completed already at 10 there is no room for an eleventh result. A send time of the
  // uint64 maximum means no echo can come later than the ping. In both cases only ping_pending is
  // cleared.
  const struct {
    const char* name;
    std::uint32_t completed;
    std::uint64_t ping_sent_ns;
  } cases[] = {
      {"eleventh echo", 10, 1},
      {"echo not later than the ping", 0, std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : cases) {
    BufferSwitchRig rig(in_test({.frames = 64}));
    auto& latency = rig.latency();
    latency.completed.store(c.completed);
    latency.ping_sent_ns.store(c.ping_sent_ns);
    latency.ping_pending.store(true);
    rig.feed(click_block(64, 1, 50));
    rig.call();
    EXPECT_FALSE(latency.ping_pending.load()) << c.name;
    EXPECT_EQ(latency.completed.load(), c.completed) << c.name;
    // Every slot stays 0, not just the one the next index would point at.
    for (const auto& slot : latency.round_trips_ns) EXPECT_EQ(slot.load(), 0U) << c.name;
  }
}

TEST(BufferSwitchLatency, ClickWithoutAPingChangesNothing) {
  BufferSwitchRig rig(in_test({.frames = 64}));
  auto& latency = rig.latency();
  rig.feed(click_block(64, 1, 50));
  rig.call();
  // With no ping pending and responder mode off, a click neither completes a measurement nor
  // queues an echo.
  EXPECT_EQ(latency.completed.load(), 0U);
  EXPECT_FALSE(latency.send_echo_click.load());
  EXPECT_EQ(latency.responder_activity_ns.load(), 0U);
}

TEST(BufferSwitchLatency, ResponderEchoesTheNextBlock) {
  BufferSwitchRig rig(in_test({.frames = 64}));
  auto& latency = rig.latency();
  // In responder mode a heard click is answered rather than timed: an echo is queued and
  // ping_pending is left set.
  latency.responder_mode.store(true);
  latency.ping_pending.store(true);
  const std::uint64_t before = latency.nanos_now();
  rig.feed(click_block(64, 1, 50));
  rig.call();
  EXPECT_TRUE(latency.send_echo_click.load());
  EXPECT_GE(latency.responder_activity_ns.load(), before);
  EXPECT_TRUE(latency.ping_pending.load());  // not a measurement
  EXPECT_EQ(latency.completed.load(), 0U);
  // The echo is not written in the block where the click was heard. This call captures silence,
  // and the click follows on the next call.
  EXPECT_EQ(rig.drain_capture(), std::vector<float>(64, 0.0F));

  rig.call();
  EXPECT_EQ(rig.drain_capture(), click_block(64, 1, 0));
  EXPECT_FALSE(latency.send_echo_click.load());
}

TEST(BufferSwitchLatency, DetectorWatchesOnlyDuringTheTestAndRestartsWithIt) {
  BufferSwitchRig rig(in_test({.frames = 64}));
  auto& latency = rig.latency();
  // With test mode off the detector does not run, so the click at frame 50 is ignored and the ping
  // stays pending.
  latency.test_mode.store(false);
  latency.ping_pending.store(true);
  latency.ping_sent_ns.store(1);
  rig.feed(click_block(64, 1, 50));
  rig.call();
  EXPECT_TRUE(latency.ping_pending.load());

  latency.test_mode.store(true);
  rig.feed(64, 0.0F);
  rig.call();
  // 64 quiet frames in test mode bring quiet_run to 64.
  EXPECT_EQ(rig.state->click_detector.quiet_run, 64U);
  latency.test_mode.store(false);
  rig.feed(64, 0.0F);
  rig.call();
  // Leaving test mode resets the quiet run to 0.
  EXPECT_EQ(rig.state->click_detector.quiet_run, 0U);
  // Back in test mode the quiet run starts again from 0: 40 frames are not
  // enough, though 64 + 40 quiet frames went by in test mode overall.
  latency.test_mode.store(true);
  rig.feed(click_block(64, 1, 40));
  rig.call();
  EXPECT_TRUE(latency.ping_pending.load());
}

}  // namespace
