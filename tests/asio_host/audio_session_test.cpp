// start_audio, stop_audio and the driver scan with the scripted fake host.
// These run the real 500 ms start wait and watchdog period.
#include "audio_engine/audio_session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio_engine/audio_settings.hpp"
#include "audio_engine/driver_scan.hpp"
#include "audio_engine/net_stats.hpp"
#include "log/capture.hpp"
#include "support/log_wait.hpp"
#include "support/fake_asio_host.hpp"

namespace ruvane::audio_engine {
namespace {

using namespace std::chrono_literals;
using test_support::FakeAsioControl;
using test_support::FakeDriverScript;

// A second start on a running engine still succeeds but builds no new host, so hosts_made stays 1.
TEST(StartAudio, RunsTheDriverAndASecondStartChangesNothing) {
  log::LogCapture capture;
  auto control = FakeAsioControl::create({{.name = "Interface"}});
  // The fake makes buffer switches every 5 ms. Without them the watchdog stalls, as in the stall
  // test below.
  control->run_callbacks(5ms);
  AudioEngineState engine;
  ASSERT_TRUE(start_audio(engine, control->make_host()).has_value());
  EXPECT_TRUE(engine.running.load());
  EXPECT_EQ(engine.asio_error.copy(), std::nullopt);
  EXPECT_EQ(engine.driver_in_use->copy(), "Interface");
  EXPECT_EQ(engine.buffer_size.load(), 256U);
  EXPECT_TRUE(engine.capture_consumer.lock()->has_value());
  EXPECT_TRUE(engine.playback_producer.lock()->has_value());

  ASSERT_TRUE(start_audio(engine, control->make_host()).has_value());
  EXPECT_EQ(control->hosts_made(), 1);

  const auto meters = get_meters(engine);
  EXPECT_EQ(meters.buffer_size, 256U);
  // The figure equals 512 frames at the fake's 48000 Hz: 512 / 48000 s is about 10.667 ms, twice
  // the 256-frame period.
  EXPECT_DOUBLE_EQ(meters.latency_ms, 10.666666666666666);

  stop_audio(engine);
  EXPECT_FALSE(engine.running.load());
  // The thread handle is taken at once, even though the thread itself ends later.
  EXPECT_FALSE(engine.audio_thread.lock()->has_value());
  // The audio thread ends on its own, soon: stop_audio does not wait for it.
  EXPECT_TRUE(ruvane::testing::wait_for_line(capture, "ASIO stopped", 30s));
  // stop_audio keeps what the host recorded.
  EXPECT_EQ(engine.buffer_size.load(), 256U);
  EXPECT_EQ(engine.driver_in_use->copy(), "Interface");
  // The meters read all zero after stop, although buffer_size still holds 256.
  EXPECT_EQ(get_meters(engine), Meters{});
}

// With no driver installed, start_audio still returns success and sets running. The failure shows
// only in asio_error, and stop_audio keeps it.
TEST(StartAudio, ADriverThatFailsLeavesItsTextAndAudioCountsAsRunning) {
  log::LogCapture capture;
  auto control = FakeAsioControl::create({});
  AudioEngineState engine;
  ASSERT_TRUE(start_audio(engine, control->make_host()).has_value());
  EXPECT_TRUE(engine.running.load());
  EXPECT_EQ(engine.asio_error.copy(),
            "No ASIO drivers found. Install an ASIO driver for your audio interface.");
  stop_audio(engine);
  EXPECT_EQ(engine.asio_error.copy(),
            "No ASIO drivers found. Install an ASIO driver for your audio interface.");

  // The next start clears it.
  auto working = FakeAsioControl::create({{.name = "Interface"}});
  working->run_callbacks(5ms);
  ASSERT_TRUE(start_audio(engine, working->make_host()).has_value());
  EXPECT_EQ(engine.asio_error.copy(), std::nullopt);
  stop_audio(engine);
}

// Without a preference "Studio" (rank 0) would go before "Realtek ASIO" (rank 1). The
// case-insensitive preference overrides that.
TEST(StartAudio, TheRunOpensThePreferredDriverFirst) {
  log::LogCapture capture;
  auto control = FakeAsioControl::create({{.name = "Realtek ASIO"}, {.name = "Studio"}});
  control->run_callbacks(5ms);
  AudioEngineState engine;
  set_asio_driver(engine, std::string("REALTEK asio"));
  ASSERT_TRUE(start_audio(engine, control->make_host()).has_value());
  EXPECT_EQ(engine.driver_in_use->copy(), "Realtek ASIO");
  stop_audio(engine);
}

// Stopping an engine that never started is harmless and leaves running false.
TEST(StopAudio, WithoutAStartSucceeds) {
  AudioEngineState engine;
  stop_audio(engine);
  EXPECT_FALSE(engine.running.load());
}

// This fake gets no run_callbacks, so the watchdog sees no call and ends the run while running
// stays true. net_status then reports asio_ok false with the stall text.
TEST(StopAudio, AfterAStallTheEngineStillCountsAsRunningAndShowsTheStallUntilTheNextStart) {
  log::LogCapture capture;
  auto control = FakeAsioControl::create({{.name = "Interface"}});
  AudioEngineState engine;
  ASSERT_TRUE(start_audio(engine, control->make_host()).has_value());
  EXPECT_EQ(engine.asio_error.copy(), std::nullopt);
  // The fake never calls back: the watchdog gives up after 2 to 2.5 s.
  ASSERT_TRUE(ruvane::testing::wait_for_line(capture, "ASIO stopped", 30s));
  EXPECT_TRUE(capture.contains("ASIO callback stalled for 2s"));
  EXPECT_TRUE(engine.running.load());
  const std::string stalled =
      "ASIO callback stalled for 2s — driver likely reset. Leave and rejoin to restart.";
  EXPECT_EQ(engine.asio_error.copy(), stalled);
  auto status = net_status(engine);
  EXPECT_FALSE(status.asio_ok);
  EXPECT_EQ(status.asio_error, stalled);

  // stop_audio leaves it; the next start clears it.
  stop_audio(engine);
  // Only a later start_audio clears the stall text; stop_audio does not.
  EXPECT_FALSE(engine.running.load());
  EXPECT_EQ(engine.asio_error.copy(), stalled);
  auto working = FakeAsioControl::create({{.name = "Interface"}});
  working->run_callbacks(5ms);
  ASSERT_TRUE(start_audio(engine, working->make_host()).has_value());
  EXPECT_EQ(engine.asio_error.copy(), std::nullopt);
  status = net_status(engine);
  EXPECT_TRUE(status.asio_ok);
  stop_audio(engine);
}

// The result is in rank order, not host order: "Studio" (rank 0) comes before "ASIO4ALL v2" (rank
// 2).
TEST(ListAsioDrivers, SortedOnAHelperThread) {
  auto control = FakeAsioControl::create({{.name = "ASIO4ALL v2"}, {.name = "Studio"}});
  EXPECT_EQ(list_asio_drivers(control->make_host()),
            (std::vector<std::string>{"Studio", "ASIO4ALL v2"}));
}

// A failing scan comes back as an error value with a fixed text, not as a thrown exception.
TEST(ListAsioDrivers, AFailingScanIsReported) {
  auto control = FakeAsioControl::create({{.name = "Studio"}});
  control->fail_listing();
  const auto names = list_asio_drivers(control->make_host());
  ASSERT_FALSE(names.has_value());
  EXPECT_EQ(names.error(), "ASIO driver scan panicked");
}

}  // namespace
}  // namespace ruvane::audio_engine
