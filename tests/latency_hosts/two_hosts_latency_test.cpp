// Latency tests between two test hosts streaming to each other on loopback,
// driven through the command interface only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <thread>

#include "latency_hosts.hpp"
#include "support/jack_server.hpp"
#include "udp_relay.hpp"

namespace ruvane::latency_test::testing {
namespace {

using test_support::JackServer;

// Where a click spends its time on one side's way to the other (mono, the
// default buffer mode, both drivers at 48000 Hz with `frames` per buffer):
// - The sender forwards a captured block within about 0.2 ms (it looks at
//   the capture ring every 200 microseconds), far less than a buffer.
// - In the bandmate's playback ring the block queues behind the backlog,
//   which the callback keeps at the playback target, max(768, frames)
//   frames, at every call: it is played target/frames - 1 calls after the
//   first call that finds it there.
// - Reaching that first call takes the phase offset between the two
//   drivers' callbacks: the two hand-overs of a round trip add up to one
//   buffer period when the callbacks are well apart, and to two when they
//   come so close together that each side's block arrives just after the
//   other side's call (seen with two clients of one JACK server).
// - The responder writes the echo into the block after the one in which it
//   heard the click: one more period.
// Round trip = 2 x (target - 1 period) + 1 period + (1 or 2 periods)
//            = 2 x target + 0 to 1 period, so the one-way time is the
// target's duration plus 0 to half a period. The expectation is the middle
// of that range; the tolerance is one buffer period.
//
// The backlog sits at the target only while nothing disturbs it: a stream
// that stalls for a moment without running dry leaves it lower (nothing
// refills it above the target but the stream itself), with no counter to
// show it. So the expectation takes the backlog that both callbacks
// actually held during the test, as net_status reports it after each pop
// (recv_buf, one block less than the backlog the block queued behind), in
// place of the target.
struct PathDelay {
  double frames;
  double period_ms;
  double backlog_frames;
  double expected_ms;
  double tolerance_ms;
};

constexpr double rate_per_ms = 48.0;

// At the buffer mode's target, max(768, frames) frames.
PathDelay path_delay(double frames) {
  const double backlog = std::max(768.0, frames);
  const double period_ms = frames / rate_per_ms;
  return {frames, period_ms, backlog, backlog / rate_per_ms + period_ms / 4.0, period_ms};
}

// At the backlog measured after the callbacks' pops (mono samples).
PathDelay path_delay(double frames, double mean_backlog_after_pop) {
  PathDelay delay = path_delay(frames);
  delay.backlog_frames = mean_backlog_after_pop + frames;
  delay.expected_ms = delay.backlog_frames / rate_per_ms + delay.period_ms / 4.0;
  return delay;
}

struct Measurement {
  Status status;
  double mean_backlog_after_pop = 0.0;  // both hosts, samples
};

// Runs one test from a to b; checks b answers while it runs, and samples
// both playback backlogs while the clicks travel.
Measurement measure(HostPair& pair) {
  EXPECT_EQ(pair.a.invoke("start_latency_test"), ok_null);
  bool responding_seen = false;
  Status a_status;
  double backlog_sum = 0.0;
  int backlog_samples = 0;
  EXPECT_TRUE(wait_until(
      [&] {
        if (status_of(pair.b).responding) responding_seen = true;
        for (const auto* host : {&pair.a, &pair.b}) {
          backlog_sum += static_cast<double>(HostPair::playback_backlog(*host));
          ++backlog_samples;
        }
        a_status = status_of(pair.a);
        return a_status.finished && !a_status.running;
      },
      test_timeout))
      << a_status.json;
  EXPECT_TRUE(responding_seen);
  // Code 2 at the end takes b out of test mode, not its time-out.
  EXPECT_TRUE(wait_until([&] { return !status_of(pair.b).responding; }, 20s));
  EXPECT_EQ(pair.b.log().find("Latency test responder timed out"), std::string::npos);
  EXPECT_FALSE(status_of(pair.b).finished);  // b's own test never ran
  EXPECT_TRUE(a_status.finished);
  EXPECT_EQ(a_status.error, std::nullopt);
  EXPECT_EQ(a_status.completed + a_status.lost, 10U);
  return {a_status, backlog_samples > 0 ? backlog_sum / backlog_samples : 0.0};
}

// Why a run may not show the settled path, or empty. A loaded machine can
// starve a driver or a network thread: a backlog then leaves its level (an
// underrun re-primes above it, a late callback has it trimmed, a lost
// stretch of stream leaves it lower), which shows in the counters, and a
// round may be lost. Single round trips scatter by the drivers' timing
// jitter (a dummy JACK server at 64 frames wakes up to a few milliseconds
// late), which the mean absorbs. Other real-time work on the machine can
// still shift a JACK client's cycles without a counter showing it, which is
// why these tests run alone under ctest (RUN_SERIAL).
std::string disturbance(const Status& status, bool backlog_moved) {
  if (backlog_moved) return "a playback backlog left its level";
  if (status.completed != 10 || status.lost != 0) return "rounds lost";
  return {};
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

// A round that a stalled thread held up stands far off the others: more
// than twice the one-way tolerance from the median round trip. No counter
// shows such a stall, so this is judged from the very values under test:
// it can excuse a run, never a whole test (see below).
bool a_round_stands_far_off(const Status& status, double tolerance_ms) {
  const double middle = median(status.round_trips_ms);
  return std::ranges::any_of(status.round_trips_ms,
                             [&](double rt) { return std::abs(rt - middle) > 2 * tolerance_ms; });
}

// The first undisturbed run of up to eight must match the expectation. A
// machine that disturbs every run cannot hold the path steady long enough
// to measure it (a dummy JACK server at 64 frames on a busy virtual machine
// underruns again and again): the test then says so and is skipped rather
// than judged on a path that moved under it.
//
// A run that only has a round far off the others is measured on its
// median, which one held-up round cannot move, and then tried again for a
// clean mean. If every run has such a round and no counter ever showed the
// machine disturbing one, the rounds themselves are at fault (a click
// misread in every test), and the test fails.
void expect_path_delay_measured(HostPair& pair, double frames) {
  constexpr int runs = 8;
  const PathDelay at_target = path_delay(frames);
  int runs_with_a_round_far_off = 0;
  for (int run = 1; run <= runs; ++run) {
    pair.settle_streams();
    const std::uint64_t events_before = pair.backlog_events();
    const Measurement measured = measure(pair);
    const Status& status = measured.status;
    const bool backlog_moved = pair.backlog_events() != events_before;
    const PathDelay delay = path_delay(frames, measured.mean_backlog_after_pop);
    std::printf("[ measured ] %g frames, run %d: avg_one_way_ms %.3f, expected %.3f +- %.3f "
                "(backlog %.1f frames; at the target %.3f)\n%s\n",
                frames, run, status.avg_one_way_ms.value_or(-1.0), delay.expected_ms, delay.tolerance_ms,
                delay.backlog_frames, at_target.expected_ms, status.json.c_str());
    if (const auto why = disturbance(status, backlog_moved); !why.empty()) {
      std::printf("[ disturbed] run %d: %s\n", run, why.c_str());
      continue;
    }
    ASSERT_TRUE(status.avg_one_way_ms.has_value());
    if (a_round_stands_far_off(status, delay.tolerance_ms)) {
      std::printf("[ disturbed] run %d: a round trip stood far off the others\n", run);
      EXPECT_NEAR(median(status.round_trips_ms) / 2.0, delay.expected_ms, delay.tolerance_ms)
          << "the median round trip is off, " << status.json;
      ++runs_with_a_round_far_off;
      continue;
    }
    EXPECT_NEAR(*status.avg_one_way_ms, delay.expected_ms, delay.tolerance_ms) << status.json;
    return;
  }
  if (runs_with_a_round_far_off == runs) {
    FAIL() << "every one of " << runs << " runs had a round trip far off the others, and no counter showed "
           << "the machine disturbing any of them: the rounds are misread";
  }
  GTEST_SKIP() << "every one of " << runs << " runs was disturbed by the machine's load; the "
               << frames << "-frame path never held steady for a whole test";
}

TEST(LatencyTwoHosts, VirtualDriversMeasureThePathDelay) {
  HostPair pair({"--audio", "virtual"});
  pair.connect();
  expect_path_delay_measured(pair, 256);
}

class LatencyTwoHostsJack : public ::testing::TestWithParam<unsigned> {};

TEST_P(LatencyTwoHostsJack, DummyServerMeasuresThePathDelay) {
  const unsigned frames = GetParam();
  JackServer server(48000, frames);
  ASSERT_TRUE(server.running());
  HostPair pair({"--audio", "jack"}, {"JACK_DEFAULT_SERVER=" + server.name()});
  // start_audio answers after a fixed half second; opening the JACK clients
  // may take longer, and the period is recorded once the driver runs.
  for (const auto* host : {&pair.a, &pair.b}) {
    ASSERT_TRUE(host->wait_for_log("ASIO full-duplex running", test_support::jack_client_deadline));
  }
  ASSERT_NE(pair.a.invoke("get_meters").find(fmt::format(R"("buffer_size":{})", frames)), std::string::npos);
  pair.connect();
  expect_path_delay_measured(pair, frames);
}

INSTANTIATE_TEST_SUITE_P(Periods, LatencyTwoHostsJack, ::testing::Values(64U, 256U));

TEST(LatencyTwoHosts, BothStartingAtOnceBothFail) {
  // Each side's code 1 is held back until both tests run, as when both
  // members press start at the same moment.
  HostPair pair({"--audio", "virtual"});
  UdpRelay relay;
  relay.start(pair.port_a, pair.port_b);
  pair.connect(relay.face_a(), relay.face_b());
  pair.settle_streams();

  relay.hold_control();
  EXPECT_EQ(pair.a.invoke("start_latency_test"), ok_null);
  EXPECT_EQ(pair.b.invoke("start_latency_test"), ok_null);
  relay.release_control();

  for (auto* host : {&pair.a, &pair.b}) {
    const Status status = await_finished(*host);
    EXPECT_EQ(status.error, std::optional<std::string>(no_answer_text));
    EXPECT_FALSE(status.responding);
    EXPECT_EQ(status.completed, 0U);
  }
  EXPECT_GE(relay.control_forwarded(), 6);  // the code 1s did reach the other side
}

TEST(LatencyTwoHosts, RefusedWithoutAudioOrSession) {
  TestHostProcess silent({"--audio", "none"});
  EXPECT_EQ(silent.invoke("start_latency_test"), ruvane::testing::error_body("Audio is not running"));
  TestHostProcess alone({"--audio", "virtual"});
  EXPECT_EQ(alone.invoke("start_latency_test"), ruvane::testing::error_body("Audio is not running"));
  ASSERT_EQ(alone.invoke("start_audio"), ok_null);
  EXPECT_EQ(alone.invoke("start_latency_test"),
            ruvane::testing::error_body("Connect to a bandmate before testing latency"));
  EXPECT_EQ(alone.invoke("stop_latency_test"), ok_null);
  const Status status = status_of(alone);
  EXPECT_FALSE(status.running);
  EXPECT_FALSE(status.finished);
}

TEST(LatencyTwoHosts, WhileATestRuns) {
  HostPair pair({"--audio", "virtual"});
  pair.connect();
  pair.settle_streams();
  ASSERT_EQ(pair.a.invoke("start_latency_test"), ok_null);
  ASSERT_TRUE(wait_until([&] { return status_of(pair.a).completed >= 2; }, test_timeout));

  EXPECT_TRUE(status_of(pair.b).responding);
  EXPECT_EQ(pair.b.invoke("start_latency_test"),
            ruvane::testing::error_body("Your bandmate is already running a latency test"));
  const std::uint64_t before = status_of(pair.a).completed;
  EXPECT_EQ(pair.a.invoke("start_latency_test"), ok_null);  // changes nothing
  const Status after = status_of(pair.a);
  EXPECT_TRUE(after.running);
  EXPECT_GE(after.completed, before);

  // One test ran all its rounds (a loaded machine may lose one).
  const Status final_status = await_finished(pair.a);
  EXPECT_EQ(final_status.completed + final_status.lost, 10U);
  EXPECT_GE(final_status.completed, 8U);
  EXPECT_EQ(final_status.error, std::nullopt);
}

TEST(LatencyTwoHosts, StopDuringTheHandshakeFails) {
  // The bandmate's address is a socket that never answers.
  TestHostProcess a({"--audio", "virtual"});
  ASSERT_EQ(a.invoke("start_audio"), ok_null);
  const auto nobody = net_audio::testing::bind_loopback();
  ASSERT_EQ(a.invoke("connect_peer", connect_args(net_audio::testing::port_of(nobody), free_port())), ok_null);
  ASSERT_EQ(a.invoke("start_latency_test"), ok_null);
  // The handshake is under way once its first code reaches the bandmate.
  const std::vector<std::uint8_t> enter_test_mode{0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x01};
  bool asked = false;
  for (const auto deadline = std::chrono::steady_clock::now() + 10s;
       !asked && std::chrono::steady_clock::now() < deadline;) {
    const auto got = net_audio::testing::receive(nobody, 1000ms);
    asked = got && got->bytes == enter_test_mode;
  }
  ASSERT_TRUE(asked);
  ASSERT_EQ(a.invoke("stop_latency_test"), ok_null);
  const Status status = await_finished(a);
  EXPECT_EQ(status.error, std::optional<std::string>(no_answer_text));
  EXPECT_EQ(status.completed, 0U);
}

TEST(LatencyTwoHosts, StopDuringTheRoundsKeepsWhatWasMeasured) {
  HostPair pair({"--audio", "virtual"});
  pair.connect();
  pair.settle_streams();
  ASSERT_EQ(pair.a.invoke("start_latency_test"), ok_null);
  ASSERT_TRUE(wait_until([&] { return status_of(pair.a).completed >= 3; }, test_timeout));
  ASSERT_EQ(pair.a.invoke("stop_latency_test"), ok_null);
  const Status status = await_finished(pair.a);
  EXPECT_EQ(status.error, std::nullopt);
  EXPECT_GE(status.completed, 3U);
  EXPECT_LT(status.completed + status.lost, 10U);  // ended early
  EXPECT_EQ(status.round_trips_ms.size(), status.completed);
  EXPECT_TRUE(status.avg_one_way_ms.has_value());
  EXPECT_TRUE(wait_until([&] { return !status_of(pair.b).responding; }, 20s));
  EXPECT_EQ(pair.b.log().find("Latency test responder timed out"), std::string::npos);  // code 2 ended it
}

}  // namespace
}  // namespace ruvane::latency_test::testing
