// A whole test of this side, driven through the command bodies, with a fake
// bandmate and callback around the real test thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "audio_engine/audio_engine_state.hpp"
#include "fake_bandmate.hpp"
#include "latency_test/latency_test_commands.hpp"
#include "latency_test/latency_test_driver.hpp"
#include "net_audio/peer_connection.hpp"

namespace ruvane::latency_test {
namespace {

using namespace std::chrono_literals;
using testing::FakeBandmate;
using Codes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Generous: a loaded machine may stretch every sleep of the test thread.
constexpr auto end_of_test_timeout = 60s;

// Polls done every 5 ms until it holds or the timeout passes. done is checked before the deadline,
// so a condition that already holds returns true at once, and a false return means it never held
// in time.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class LatencyTestRun : public ::testing::Test {
 protected:
  // Audio runs and a session is open with its flag set, so start_latency_test passes its checks in
  // every test of the fixture.
  LatencyTestRun() {
    engine.running.store(true);
    *engine.net_running.lock() = std::make_shared<std::atomic<bool>>(true);
  }
  ~LatencyTestRun() override {
    // Leave no test thread behind for the next test.
    engine.latency->running.store(false);
    // The wait's result is ignored: after the timeout the destructor returns even if the thread is
    // still alive.
    wait_until([this] { return !latency().driver_alive.load(); }, end_of_test_timeout);
  }

  audio_engine::LatencyTestState& latency() { return *engine.latency; }

  void start() {
    const auto started = start_latency_test(engine);
    // An ASSERT in a helper ends only the helper, not the calling test; the refusal text is
    // printed when the start fails.
    ASSERT_TRUE(started.has_value()) << started.error();
  }

  // Waits until the test has ended and its thread has let go of the state.
  void await_end() {
    ASSERT_TRUE(wait_until([this] { return !latency().running.load() && !latency().driver_alive.load(); },
                           end_of_test_timeout));
  }

  // Waits until the sender has sent every queued control code and the
  // bandmate has recorded it.
  void await_codes_sent(const FakeBandmate& bandmate) {
    ASSERT_TRUE(wait_until([&] { return bandmate.all_codes_sent(); }, 10s))
        << "codes still queued: " << latency().control_repeats.load() << "; sent: "
        << ::testing::PrintToString(bandmate.codes_sent());
  }

  audio_engine::AudioEngineState engine;
};

// One row per scenario: the echo delay of each ping, and the counts of completed and lost rounds
// expected at the end.
struct EchoCase {
  const char* name;
  std::vector<FakeBandmate::EchoDelay> echo_delays;
  std::uint32_t completed;
  std::uint32_t lost;
};

TEST_F(LatencyTestRun, EachRoundEndsOnceAsCompletedOrLost) {
  // An empty EchoDelay makes the bandmate never echo that ping, so its round is lost.
  const auto never = FakeBandmate::EchoDelay{};
  // In the second row pings 1 and 4 get no echo, and pings 5 to 9 fall back to the default 20 ms
  // delay, giving 8 completed and 2 lost out of 10.
  const EchoCase cases[] = {
      {"every echo back", {}, 10, 0},
      {"two echoes missing", {20ms, never, 20ms, 20ms, never}, 8, 2},
      {"no echo at all", std::vector<FakeBandmate::EchoDelay>(10, never), 0, 10},
  };
  for (const EchoCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a new bandmate, whose thread is joined when it leaves scope at the end of the
    // row. The engine is shared between rows, so each start must clear the previous row's results.
    FakeBandmate bandmate(engine.latency, {.echo_delays = c.echo_delays});
    start();
    await_end();

    const auto status = latency_test_status(engine);
    EXPECT_FALSE(status.running);
    EXPECT_TRUE(status.finished);
    EXPECT_EQ(status.error, std::nullopt);
    EXPECT_EQ(status.completed, c.completed);
    EXPECT_EQ(status.lost, c.lost);
    ASSERT_EQ(status.round_trips_ms.size(), c.completed);
    for (const double ms : status.round_trips_ms) {
      EXPECT_GE(ms, 20.0);  // never less than the echo's delay
      EXPECT_LT(ms, 500.0);
    }
    EXPECT_EQ(status.avg_one_way_ms.has_value(), c.completed > 0);
    EXPECT_EQ(bandmate.pings(), 10);
    EXPECT_FALSE(latency().test_mode.load());
    await_codes_sent(bandmate);
    // Three handshake codes 1 come from the start, then three codes 2 from the end of the test,
    // whatever the echoes did.
    EXPECT_EQ(bandmate.codes_sent(), (Codes{1, 1, 1, 2, 2, 2}));
  }
}

TEST_F(LatencyTestRun, SilentBandmateFailsAfterTheHandshakeWait) {
  FakeBandmate bandmate(engine.latency, {.acknowledges = false});
  const auto began = Clock::now();
  start();
  EXPECT_TRUE(latency_test_status(engine).running);
  await_end();

  // The failure comes only after the full handshake wait has passed since the start.
  EXPECT_GE(Clock::now() - began, handshake_wait);
  EXPECT_EQ(audio_engine::to_json(latency_test_status(engine)),
            R"({"running":false,"finished":true,"responding":false,)"
            R"("error":"Your bandmate did not enter test mode. Check the connection and try again.",)"
            R"("completed":0,"lost":0,"total":10,"round_trips_ms":[],"avg_one_way_ms":null,)"
            R"("min_one_way_ms":null,"max_one_way_ms":null,"jitter_ms":null})");
  // Test mode was never entered, so the callback never ran in it and no ping went out.
  EXPECT_FALSE(bandmate.saw_test_mode());
  await_codes_sent(bandmate);
  EXPECT_EQ(bandmate.codes_sent(), (Codes{1, 1, 1, 2, 2, 2}));
}

TEST_F(LatencyTestRun, StopDuringTheHandshakeEndsWithTheFailureText) {
  FakeBandmate bandmate(engine.latency, {.acknowledges = false});
  start();
  // The handshake is under way once its three codes have gone out; a stop
  // before that takes the place of the ones still queued.
  ASSERT_TRUE(wait_until([&] { return bandmate.codes_sent().size() >= 3; }, 10s));
  stop_latency_test(engine);
  await_end();

  const auto status = latency_test_status(engine);
  EXPECT_TRUE(status.finished);
  // A stop during the handshake still ends with no_answer_text as the error, the same as a
  // handshake nobody answers.
  EXPECT_EQ(status.error, std::optional<std::string>(no_answer_text));
  EXPECT_FALSE(bandmate.saw_test_mode());
  await_codes_sent(bandmate);
  const Codes codes = bandmate.codes_sent();
  ASSERT_GE(codes.size(), 6U);
  EXPECT_EQ(Codes(codes.begin(), codes.begin() + 3), (Codes{1, 1, 1}));
  // Only the first three codes must be 1; every code after them must be 2, and the size check
  // above requires at least three of those.
  EXPECT_TRUE(std::all_of(codes.begin() + 3, codes.end(), [](auto code) { return code == 2; }));
}

TEST_F(LatencyTestRun, StopDuringTheRoundsKeepsTheRoundsMeasured) {
  FakeBandmate bandmate(engine.latency, {});
  start();
  ASSERT_TRUE(wait_until([this] { return latency().completed.load() >= 3; }, end_of_test_timeout));
  stop_latency_test(engine);
  // Read after the stop, so every round completed before the stop is included in at_stop.
  const std::uint32_t at_stop = latency().completed.load();
  await_end();

  const auto status = latency_test_status(engine);
  EXPECT_TRUE(status.finished);
  EXPECT_EQ(status.error, std::nullopt);
  // The round under way when the stop came may still complete.
  EXPECT_GE(status.completed, at_stop);
  EXPECT_LE(status.completed, at_stop + 1);
  // Fewer than 10 rounds shows the stop cut the test short, and lost stays 0: the round cut off by
  // the stop is not counted as lost.
  EXPECT_LT(status.completed, 10U);
  EXPECT_EQ(status.lost, 0U);
  EXPECT_EQ(status.round_trips_ms.size(), status.completed);
  EXPECT_TRUE(status.avg_one_way_ms.has_value());
  EXPECT_FALSE(latency().test_mode.load());
  await_codes_sent(bandmate);
  EXPECT_EQ(bandmate.codes_sent().back(), 2);
}

TEST_F(LatencyTestRun, SecondStartWhileRunningChangesNothing) {
  FakeBandmate bandmate(engine.latency, {});
  start();
  ASSERT_TRUE(wait_until([this] { return latency().completed.load() >= 2; }, end_of_test_timeout));
  // The second start succeeds but resets nothing: the rounds go on to 10, the bandmate sees 10
  // pings in all, and only one handshake is sent.
  start();
  EXPECT_GE(latency().completed.load(), 2U);  // not reset
  await_end();

  const auto status = latency_test_status(engine);
  EXPECT_EQ(status.completed, 10U);
  EXPECT_EQ(status.lost, 0U);
  EXPECT_EQ(bandmate.pings(), 10);
  await_codes_sent(bandmate);
  EXPECT_EQ(bandmate.codes_sent(), (Codes{1, 1, 1, 2, 2, 2}));
}

TEST_F(LatencyTestRun, StartRightAfterStopRunsACleanTest) {
  // The stopped test's thread is still in its round when the new start
  // comes; it must neither count into the new test nor end it.
  FakeBandmate bandmate(engine.latency, {});
  start();
  ASSERT_TRUE(wait_until([this] { return latency().completed.load() >= 2; }, end_of_test_timeout));
  stop_latency_test(engine);
  start();
  // Pings are counted after the second start, so the check below covers only the new test's pings,
  // exactly 10; that start has already reset completed to 0.
  const int pings_before = bandmate.pings();
  EXPECT_EQ(latency().completed.load(), 0U);
  await_end();

  const auto status = latency_test_status(engine);
  EXPECT_TRUE(status.finished);
  EXPECT_EQ(status.error, std::nullopt);
  EXPECT_EQ(status.completed, 10U);
  EXPECT_EQ(status.lost, 0U);
  EXPECT_EQ(bandmate.pings() - pings_before, 10);
}

TEST_F(LatencyTestRun, DisconnectEndsTheTestLikeAStop) {
  struct Case {
    const char* name;
    bool acknowledges;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"in the handshake", false, no_answer_text},
      {"in the rounds", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBandmate bandmate(engine.latency, {.acknowledges = c.acknowledges});
    start();
    if (c.acknowledges) {
      ASSERT_TRUE(wait_until([this] { return latency().completed.load() >= 1; }, end_of_test_timeout));
    }
    // disconnect_peer closes the session while the test runs. The test then ends as on a stop:
    // with no_answer_text during the handshake and with no error during the rounds.
    net_audio::disconnect_peer(engine);
    await_end();

    const auto status = latency_test_status(engine);
    EXPECT_TRUE(status.finished);
    EXPECT_EQ(status.error, c.error);
    // Fewer than 10 rounds ended, counting completed and lost together, so the disconnect stopped
    // the test early.
    EXPECT_LT(status.completed + status.lost, 10U);
    EXPECT_FALSE(latency().test_mode.load());
    // A new test needs a session again.
    EXPECT_EQ(start_latency_test(engine),
              std::unexpected(std::string("Connect to a bandmate before testing latency")));
    *engine.net_running.lock() = std::make_shared<std::atomic<bool>>(true);
  }
}

}  // namespace
}  // namespace ruvane::latency_test
