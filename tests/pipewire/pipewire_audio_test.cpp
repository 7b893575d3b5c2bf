// The engine on a member's desktop whose audio server is PipeWire, reached
// through PipeWire's JACK layer: a daemon of the test's own with null sinks
// as playback devices and a test JACK client as the microphone, and the
// engine in ruvane-test-host processes (--audio jack), driven through the
// command interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "pipewire/desktop.hpp"
#include "pipewire/jack_test_client.hpp"
#include "support/jack_server.hpp"
#include "support/net_testing.hpp"
#include "support/pipewire_daemon.hpp"
#include "support/status_fields.hpp"
#include "support/stream_window.hpp"
#include "support/test_host_process.hpp"

namespace ruvane {
namespace {

using namespace std::chrono_literals;
using net_audio::testing::bind_loopback;
using net_audio::testing::port_of;
using test_support::jack_client_deadline;
using test_support::PipeWireDaemon;
using test_support::PipeWireSetup;
using testing::connect_peer_args;
using testing::expect_streaming_at;
using testing::field;
using testing::measure_stream;
using testing::JackTestClient;
using testing::number;
using testing::ok_of;
using testing::TestHostProcess;
using namespace testing;  // the desktop's helpers (desktop.hpp)

TEST_F(PipeWireDesktop, TheEngineHearsTheMicrophone) {
  ASSERT_NO_FATAL_FAILURE(start_desktop());
  auto host = engine(daemon());

  EXPECT_EQ(host.invoke("list_asio_drivers"), R"x({"ok":["JACK (default)"]})x");
  ASSERT_TRUE(start_audio(host));
  const auto meters = meters_when(host, [](const std::string& m) { return peak_of(m) > 0.25; });
  EXPECT_GT(peak_of(meters), 0.25) << meters << "\n" << host.log();
  const auto status = ok_of(host.invoke("net_status"));
  EXPECT_EQ(field(status, "asio_ok"), "true") << status;
  EXPECT_EQ(field(status, "asio_driver"), R"x("JACK (default)")x") << status;
}

// The period the engine runs at, by what the member's environment says.
struct PeriodCase {
  const char* name;
  unsigned rate;
  std::vector<std::string> environment;
  unsigned period;
  const char* asked_line;  // what the log says was asked for
};

void PrintTo(const PeriodCase& row, std::ostream* out) { *out << row.name; }

class PipeWirePeriod : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(PipeWirePeriod, TheEngineRunsAtItsPeriodAtEveryStart) {
  const auto& row = GetParam();
  PipeWireSetup setup;
  setup.rate = row.rate;
  PipeWireDaemon daemon(setup);
  ASSERT_EQ(daemon.start_failure(), "");
  auto host = engine(daemon, row.environment);

  // The input and the output period together.
  const double latency_ms = 2000.0 * row.period / row.rate;
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(fmt::format("start {}", start));
    const auto times = static_cast<std::size_t>(start);
    ASSERT_EQ(host.invoke("start_audio"), ok_null);
    ASSERT_TRUE(net_audio::testing::wait_until(
        [&] { return occurrences(host.log(), "ASIO full-duplex running") == times; }, jack_client_deadline))
        << host.log();
    // PipeWire may give the first cycles at the desktop's period before the
    // engine's request takes the graph; the engine follows.
    const auto meters =
        meters_when(host, [&](const std::string& m) { return number(m, "buffer_size") == row.period; });
    EXPECT_EQ(number(meters, "buffer_size"), row.period) << meters << "\n" << host.log();
    EXPECT_NEAR(std::stod(field(meters, "latency_ms")), latency_ms, 1e-9) << meters;
    EXPECT_EQ(occurrences(host.log(), row.asked_line), times) << host.log();
    const auto status = ok_of(host.invoke("net_status"));
    EXPECT_EQ(number(status, "sample_rate"), row.rate) << status;
    ASSERT_EQ(host.invoke("stop_audio"), ok_null);
  }
  const auto log = host.log();
  EXPECT_EQ(log.find(stall_warning), std::string::npos) << log;
  // The change from the first cycles' period to the engine's own came as
  // the server's notice, not from the watchdog's look.
  EXPECT_EQ(log.find(unnoticed_change), std::string::npos) << log;
  // The request belongs to the engine's client alone: nothing of it is
  // left in the desktop's settings.
  EXPECT_EQ(log.find("PIPEWIRE_QUANTUM=256"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    , PipeWirePeriod,
    ::testing::Values(
        PeriodCase{"TheDesktopsDefault", 48000, {}, 256,
                   "Asking PipeWire for a period frames=256 rate=48000"},
        PeriodCase{"AtTheServersRate", 44100, {}, 256,
                   "Asking PipeWire for a period frames=256 rate=44100"},
        PeriodCase{"QuantumSetByTheMember", 48000, {"PIPEWIRE_QUANTUM=128/48000"}, 128,
                   "PipeWire period set in the environment setting=PIPEWIRE_QUANTUM=128/48000"},
        PeriodCase{"LatencySetByTheMember", 48000, {"PIPEWIRE_LATENCY=512/48000"}, 512,
                   "PipeWire period set in the environment setting=PIPEWIRE_LATENCY=512/48000"}),
    [](const ::testing::TestParamInfo<PeriodCase>& row) { return std::string(row.param.name); });

// Another program that asks for a shorter period, by request or by force,
// gets the engine's, and the engine plays on: an ear on the sink keeps
// hearing the microphone through it.
TEST_F(PipeWireDesktop, ThePeriodHoldsWhileAnotherClientAsksForLess) {
  ASSERT_NO_FATAL_FAILURE(start_desktop());
  auto host = engine(daemon());
  ASSERT_TRUE(start_audio(host));
  JackTestClient ear = ear_on_the_sink();
  ASSERT_TRUE(ear.wait_for_peak(0.1, jack_client_deadline));

  for (const char* asks : {"PIPEWIRE_LATENCY=64/48000", "PIPEWIRE_QUANTUM=64/48000"}) {
    SCOPED_TRACE(asks);
    JackTestClient other("other", {}, with(daemon().client_environment(), {asks}));
    const auto period = other.first_period(jack_client_deadline);
    ASSERT_TRUE(period.has_value()) << period.error();
    EXPECT_EQ(*period, 256U);
    // A driver scan meanwhile changes nothing either.
    EXPECT_EQ(host.invoke("list_asio_drivers"), R"x({"ok":["JACK (default)"]})x");
    EXPECT_TRUE(keeps_hearing(ear, host));
  }
  const auto meters = ok_of(host.invoke("get_meters"));
  EXPECT_EQ(number(meters, "buffer_size"), 256U) << meters;
  EXPECT_EQ(host.log().find(stall_warning), std::string::npos) << host.log();
}

// A JACK program that runs already holds the graph at its period (1024
// frames here): the engine's request on its running client takes the graph
// to 256 frames, the program follows, and when it quits the engine plays
// on at 256.
TEST_F(PipeWireDesktop, TheEngineTakesTheGraphFromAProgramThatHeldIt) {
  ASSERT_NO_FATAL_FAILURE(start_desktop());
  std::optional<JackTestClient> holder(std::in_place, "holder", std::vector<std::string>{},
                                       daemon().client_environment());
  const auto held = holder->first_period(jack_client_deadline);
  ASSERT_TRUE(held.has_value()) << held.error();
  ASSERT_EQ(*held, 1024U);
  auto host = engine(daemon());
  ASSERT_TRUE(start_audio(host));
  auto meters = meters_when(host, [](const std::string& m) {
    return number(m, "buffer_size") == 256 && peak_of(m) > 0.25;
  });
  EXPECT_EQ(number(meters, "buffer_size"), 256U) << meters << "\n" << host.log();
  EXPECT_TRUE(holder->process().wait_for_log("period 256 ", jack_client_deadline));
  JackTestClient ear = ear_on_the_sink();
  ASSERT_TRUE(ear.wait_for_peak(0.1, jack_client_deadline)) << host.log();

  holder.reset();
  EXPECT_TRUE(keeps_hearing(ear, host));
  meters = ok_of(host.invoke("get_meters"));
  EXPECT_EQ(number(meters, "buffer_size"), 256U) << meters << "\n" << host.log();
}

// The member changes the desktop's period while the engine plays
// (`pw-metadata -n settings 0 clock.force-quantum 128`): the engine follows
// and plays on, and returns to its own period once the force is lifted.
TEST_F(PipeWireDesktop, TheEngineFollowsAForcedQuantum) {
  ASSERT_NO_FATAL_FAILURE(start_desktop());
  auto host = engine(daemon());
  ASSERT_TRUE(start_audio(host));
  JackTestClient ear = ear_on_the_sink();
  ASSERT_TRUE(ear.wait_for_peak(0.1, jack_client_deadline));
  ASSERT_EQ(number(meters_when(host, [](const std::string& m) { return number(m, "buffer_size") == 256; }),
                   "buffer_size"),
            256U)
      << host.log();

  for (const auto& [force, period] : {std::pair{"128", 128U}, std::pair{"0", 256U}}) {
    SCOPED_TRACE(force);
    ASSERT_EQ(daemon().set_setting("clock.force-quantum", force), "");
    const auto meters =
        meters_when(host, [&](const std::string& m) { return number(m, "buffer_size") == period; });
    EXPECT_EQ(number(meters, "buffer_size"), period) << meters << "\n" << host.log();
    EXPECT_NEAR(std::stod(field(meters, "latency_ms")), 2000.0 * period / 48000, 1e-9) << meters;
    EXPECT_TRUE(keeps_hearing(ear, host));
  }
  EXPECT_EQ(occurrences(host.log(), "JACK period changed from=256 to=128"), 1U) << host.log();
  EXPECT_EQ(occurrences(host.log(), "JACK period changed from=128 to=256"), 1U) << host.log();
  EXPECT_EQ(host.log().find(unnoticed_change), std::string::npos) << host.log();
}

// No sound card drives the graph (PipeWire's dummy driver does), and a JACK
// program on PipeWire's defaults runs already: the first cycles may come at
// one period and the graph settle on another; the engine plays on at the
// one it settled on.
TEST_F(PipeWireDesktop, TheEnginePlaysOnWhereNoSoundCardDrivesTheGraph) {
  PipeWireSetup setup;
  setup.sinks_drive = false;
  ASSERT_NO_FATAL_FAILURE(start_desktop(setup));
  JackTestClient program("program", {}, daemon().client_environment());
  ASSERT_TRUE(program.first_period(jack_client_deadline).has_value());
  auto host = engine(daemon());
  ASSERT_TRUE(start_audio(host));
  JackTestClient ear = ear_on_the_sink();
  ASSERT_TRUE(ear.wait_for_peak(0.1, jack_client_deadline)) << host.log();
  // Ten seconds on, it still plays, at the period of the program's cycles.
  for (int round = 0; round < 3; ++round) ASSERT_TRUE(keeps_hearing(ear, host)) << "round " << round;
  const auto meters = ok_of(host.invoke("get_meters"));
  const std::string program_log = program.process().log();
  const auto last_period = program_log.rfind("period ");
  ASSERT_NE(last_period, std::string::npos) << program_log;
  EXPECT_EQ(program_log.substr(last_period, program_log.find(' ', last_period + 7) - last_period),
            fmt::format("period {}", number(meters, "buffer_size")))
      << meters << "\n" << program_log << "\n" << host.log();
}

TEST_F(PipeWireDesktop, TwoEnginesStreamToEachOtherAtTheAudioRate) {
  ASSERT_NO_FATAL_FAILURE(start_desktop());
  auto a = engine(daemon());
  auto b = engine(daemon());
  ASSERT_TRUE(start_audio(a));
  ASSERT_TRUE(start_audio(b));
  const std::uint16_t port_a = port_of(bind_loopback()), port_b = port_of(bind_loopback());
  ASSERT_EQ(a.invoke("connect_peer", connect_peer_args(port_b, port_a)), ok_null);
  ASSERT_EQ(b.invoke("connect_peer", connect_peer_args(port_a, port_b)), ok_null);
  for (auto* host : {&a, &b}) {
    ASSERT_TRUE(net_audio::testing::wait_until(
        [&] { return number(ok_of(host->invoke("net_status")), "packets_received") > 0; }, 20s))
        << host->log();
  }

  // Mono sessions: 256 frames at 48000 Hz become 4 packets of 64, so 750
  // packets a second each way, for 10 s.
  expect_streaming_at(measure_stream(a, b, 10s), 750);
  for (auto* host : {&a, &b}) {
    EXPECT_EQ(host->log().find(stall_warning), std::string::npos) << host->log();
  }
}

TEST_F(PipeWireDesktop, AKilledDaemonIsReportedAsAStall) {
  ASSERT_NO_FATAL_FAILURE(start_desktop());
  auto host = engine(daemon());
  ASSERT_TRUE(start_audio(host));
  daemon().kill();
  ASSERT_TRUE(host.wait_for_log(std::string("WARN ruvane_app::direct_asio: ") + stall_warning,
                                jack_client_deadline));
  ASSERT_TRUE(host.wait_for_log("INFO ruvane_app::direct_asio: ASIO stopped", jack_client_deadline));
  auto status = ok_of(host.invoke("net_status"));
  EXPECT_EQ(field(status, "asio_error"), fmt::format("\"{}\"", stall_warning)) << status;

  EXPECT_EQ(host.invoke("stop_audio"), ok_null);
  EXPECT_EQ(host.invoke("start_audio"), ok_null);
  status = ok_of(host.invoke("net_status"));
  EXPECT_EQ(field(status, "asio_error"),
            R"("No ASIO drivers found. Install an ASIO driver for your audio interface.")")
      << status << "\n"
      << host.log();
  EXPECT_EQ(host.invoke("stop_audio"), ok_null);
}

TEST_F(PipeWireDesktop, TheEnginePlaysOnTheDesktopsDefaultSink) {
  PipeWireSetup setup;
  setup.sinks = {"speakers", "headphones"};
  setup.default_sink = "headphones";
  ASSERT_NO_FATAL_FAILURE(start_desktop(setup));
  JackTestClient headphones("headphones-ear",
                            JackTestClient::listening_to({"headphones:monitor_FL", "headphones:monitor_FR"}),
                            daemon().client_environment());
  JackTestClient speakers("speakers-ear",
                          JackTestClient::listening_to({"speakers:monitor_FL", "speakers:monitor_FR"}),
                          daemon().client_environment());
  auto host = engine(daemon());
  ASSERT_TRUE(start_audio(host));

  ASSERT_TRUE(headphones.wait_for_peak(0.1, jack_client_deadline)) << host.log();
  // The other sink heard nothing meanwhile, nor in the time after.
  const auto heard = speakers.peaks().size();
  ASSERT_TRUE(net_audio::testing::wait_until([&] { return speakers.peaks().size() >= heard + 10; },
                                             60s))
      << speakers.process().log();
  EXPECT_LT(speakers.loudest_peak(), 0.01) << speakers.process().log();
}

}  // namespace
}  // namespace ruvane
