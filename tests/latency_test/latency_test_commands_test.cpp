// The three command bodies on a hand-set state: refusals, stop, status.
#include <gtest/gtest.h>

#include "audio_engine/audio_engine_state.hpp"
#include "latency_test/latency_results.hpp"
#include "latency_test/latency_test_commands.hpp"

namespace ruvane::latency_test {
namespace {

using audio_engine::AudioEngineState;

// Opens a session by storing a fresh flag in net_running; start_latency_test counts the session as
// open whatever value the flag holds, as SessionCountsWhateverItsFlagHolds shows.
void open_session(AudioEngineState& engine, bool flag_value) {
  *engine.net_running.lock() = std::make_shared<std::atomic<bool>>(flag_value);
}

TEST(StartLatencyTest, RefusesWithoutAudioSessionOrWhileResponding) {
  struct Case {
    const char* name;
    bool audio;
    bool session;
    bool responding;
    const char* error;
  };
  // The rows fix the order of the checks: audio comes before the session and the session before
  // responder mode, so a row that fails several checks reports only the first.
  const Case cases[] = {
      {"no audio", false, true, false, "Audio is not running"},
      {"no audio, no session", false, false, false, "Audio is not running"},
      {"no session", true, false, false, "Connect to a bandmate before testing latency"},
      {"no session while responding", true, false, true, "Connect to a bandmate before testing latency"},
      {"responding", true, true, true, "Your bandmate is already running a latency test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioEngineState engine;
    engine.running.store(c.audio);
    if (c.session) open_session(engine, true);
    auto& latency = *engine.latency;
    latency.responder_mode.store(c.responding);
    // finished and completed are set beforehand so the checks below can prove a refusal resets no
    // results.
    latency.finished.store(true);
    latency.completed.store(4);

    EXPECT_EQ(start_latency_test(engine), std::unexpected(std::string(c.error)));
    EXPECT_FALSE(latency.running.load());
    EXPECT_FALSE(latency.driver_alive.load());
    EXPECT_EQ(latency.control_repeats.load(), 0U);
    EXPECT_TRUE(latency.finished.load());  // nothing reset
    EXPECT_EQ(latency.completed.load(), 4U);
  }
}

TEST(StartLatencyTest, SessionCountsWhateverItsFlagHolds) {
  AudioEngineState engine;
  engine.running.store(true);
  open_session(engine, false);
  engine.latency->running.store(true);  // a test runs: success, nothing changes
  engine.latency->completed.store(3);
  // Success here comes from the test already running, not from a new start: completed keeps 3, no
  // handshake code is queued and no test thread is marked alive.
  EXPECT_TRUE(start_latency_test(engine).has_value());
  EXPECT_EQ(engine.latency->completed.load(), 3U);
  EXPECT_EQ(engine.latency->control_repeats.load(), 0U);
  EXPECT_FALSE(engine.latency->driver_alive.load());
}

TEST(StopLatencyTest, LeavesTestModeAndAsksTheBandmateToo) {
  AudioEngineState engine;
  auto& latency = *engine.latency;
  latency.running.store(true);
  latency.test_mode.store(true);
  latency.responder_mode.store(true);
  latency.finished.store(true);
  latency.send_echo_click.store(true);
  *latency.result_text.lock() = "earlier failure";

  stop_latency_test(engine);  // no session open: the request waits for a sender

  EXPECT_FALSE(latency.running.load());
  EXPECT_FALSE(latency.test_mode.load());
  // Stop queues control code 2 to be sent three times, and the sender takes one repeat per send;
  // responder mode, finished, the echo request and the stored error text stay as they were.
  EXPECT_EQ(latency.control_code.load(), 2U);
  EXPECT_EQ(latency.control_repeats.load(), 3U);
  EXPECT_TRUE(latency.responder_mode.load());
  EXPECT_TRUE(latency.finished.load());
  EXPECT_TRUE(latency.send_echo_click.load());
  EXPECT_EQ(latency_error_text(latency), "earlier failure");
}

TEST(LatencyTestStatus, FreshEngine) {
  AudioEngineState engine;
  // A fresh engine reports a total of 10 rounds and null statistics, because no round has
  // completed.
  EXPECT_EQ(audio_engine::to_json(latency_test_status(engine)),
            R"({"running":false,"finished":false,"responding":false,"error":null,)"
            R"("completed":0,"lost":0,"total":10,"round_trips_ms":[],"avg_one_way_ms":null,)"
            R"("min_one_way_ms":null,"max_one_way_ms":null,"jitter_ms":null})");
}

TEST(LatencyTestStatus, OneWayFiguresFromTheStoredRoundTrips) {
  AudioEngineState engine;
  auto& latency = *engine.latency;
  // Nanoseconds become milliseconds in the listing, so 20'000'000 ns is 20.0 ms; the one-way
  // figures are half of these round trips, as in latency_stats.
  latency.round_trips_ns[0].store(20'000'000);
  latency.round_trips_ns[1].store(30'000'000);
  latency.round_trips_ns[2].store(99'000'000);  // beyond completed: not listed
  latency.completed.store(2);
  latency.lost.store(1);
  latency.running.store(true);
  latency.responder_mode.store(true);
  EXPECT_EQ(audio_engine::to_json(latency_test_status(engine)),
            R"({"running":true,"finished":false,"responding":true,"error":null,)"
            R"("completed":2,"lost":1,"total":10,"round_trips_ms":[20.0,30.0],"avg_one_way_ms":12.5,)"
            R"("min_one_way_ms":10.0,"max_one_way_ms":15.0,"jitter_ms":2.5})");
}

TEST(LatencyTestStatus, OneRoundAndFractionsOfAMillisecond) {
  AudioEngineState engine;
  auto& latency = *engine.latency;
  // 33'333'334 ns shows as 33.333334 ms, and its one-way half as 16.666667 ms with six decimals; a
  // single round gives jitter 0.0.
  latency.round_trips_ns[0].store(33'333'334);
  latency.completed.store(1);
  latency.finished.store(true);
  EXPECT_EQ(audio_engine::to_json(latency_test_status(engine)),
            R"({"running":false,"finished":true,"responding":false,"error":null,)"
            R"("completed":1,"lost":0,"total":10,"round_trips_ms":[33.333334],"avg_one_way_ms":16.666667,)"
            R"("min_one_way_ms":16.666667,"max_one_way_ms":16.666667,"jitter_ms":0.0})");
}

TEST(LatencyResults, ResetClearsResultsOnly) {
  audio_engine::LatencyTestState latency;
  latency.ping_sent_ns.store(7);
  latency.responder_activity_ns.store(8);
  for (auto& slot : latency.round_trips_ns) slot.store(5);
  *latency.result_text.lock() = "failed";
  latency.completed.store(10);
  latency.lost.store(2);
  latency.control_code.store(2);
  latency.control_repeats.store(1);
  // Every flag is set first, so the checks below can tell which ones the reset clears and which it
  // keeps.
  for (auto* flag : {&latency.test_mode, &latency.responder_mode, &latency.running, &latency.finished,
                     &latency.peer_responding, &latency.send_ping_click, &latency.send_echo_click,
                     &latency.ping_pending}) {
    flag->store(true);
  }

  // reset_latency_results clears the counts, every round-trip slot, the error text and the five
  // per-round flags, but keeps the timestamps, the queued control code and repeats, and the mode
  // and running flags.
  reset_latency_results(latency);

  EXPECT_EQ(latency.completed.load(), 0U);
  EXPECT_EQ(latency.lost.load(), 0U);
  for (auto& slot : latency.round_trips_ns) EXPECT_EQ(slot.load(), 0U);
  EXPECT_EQ(latency_error_text(latency), std::nullopt);
  for (auto* flag : {&latency.finished, &latency.peer_responding, &latency.send_ping_click,
                     &latency.send_echo_click, &latency.ping_pending}) {
    EXPECT_FALSE(flag->load());
  }
  // Left as they were.
  EXPECT_EQ(latency.ping_sent_ns.load(), 7U);
  EXPECT_EQ(latency.responder_activity_ns.load(), 8U);
  EXPECT_EQ(latency.control_code.load(), 2U);
  EXPECT_EQ(latency.control_repeats.load(), 1U);
  EXPECT_TRUE(latency.test_mode.load());
  EXPECT_TRUE(latency.responder_mode.load());
  EXPECT_TRUE(latency.running.load());
}

TEST(LatencyResults, FinishStoresTheTextAndEndsTheTest) {
  audio_engine::LatencyTestState latency;
  latency.running.store(true);
  latency.test_mode.store(true);
  // finish_latency_test stores the text as the error, leaves test mode, and marks the test
  // finished and no longer running.
  finish_latency_test(latency, "why");
  EXPECT_EQ(latency_error_text(latency), "why");
  EXPECT_FALSE(latency.test_mode.load());
  EXPECT_TRUE(latency.finished.load());
  EXPECT_FALSE(latency.running.load());
}

}  // namespace
}  // namespace ruvane::latency_test
