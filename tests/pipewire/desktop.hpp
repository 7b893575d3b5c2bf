#pragma once
// What the tests of the engine on a PipeWire desktop share: the engine in a
// ruvane-test-host process on the daemon, waits on its meters and its log,
// an ear on the default sink that keeps hearing the microphone through it,
// and the desktop itself (the daemon and a microphone) as a fixture.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pipewire/jack_test_client.hpp"
#include "support/jack_server.hpp"
#include "support/net_testing.hpp"
#include "support/pipewire_daemon.hpp"
#include "support/status_fields.hpp"
#include "support/test_host_process.hpp"

namespace ruvane::testing {

using namespace std::chrono_literals;
using test_support::jack_client_deadline;
using test_support::PipeWireDaemon;
using test_support::PipeWireSetup;

inline constexpr const char* ok_null = R"({"ok":null})";
// What the engine logs when it had to find a change of period or rate by
// itself, its notice lost.
inline constexpr const char* unnoticed_change = "without having said so";
inline constexpr const char* stall_warning =
    "ASIO callback stalled for 2s — driver likely reset. Leave and rejoin to restart.";

inline std::vector<std::string> with(std::vector<std::string> environment,
                              const std::vector<std::string>& more) {
  environment.insert(environment.end(), more.begin(), more.end());
  return environment;
}

// An engine on the daemon, as a member starts Ruvane on the desktop.
inline TestHostProcess engine(const PipeWireDaemon& daemon, const std::vector<std::string>& more = {}) {
  return TestHostProcess({"--audio", "jack"},
                         with(daemon.client_environment(), with({"NO_COLOR=1"}, more)));
}

// Starts audio and waits until the driver runs.
inline ::testing::AssertionResult start_audio(const TestHostProcess& host) {
  const auto reply = host.invoke("start_audio");
  if (reply != ok_null) return ::testing::AssertionFailure() << "start_audio: " << reply;
  return host.wait_for_log("ASIO full-duplex running", jack_client_deadline);
}

// Polls get_meters until `condition` holds for its reply; the last reply.
template <class Condition>
std::string meters_when(const TestHostProcess& host, Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  std::string meters = ok_of(host.invoke("get_meters"));
  while (!condition(meters) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    meters = ok_of(host.invoke("get_meters"));
  }
  return meters;
}

inline std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

inline double peak_of(const std::string& meters) { return std::stod(field(meters, "peak")); }

// Waits for the ear's next 30 reports (100 ms or more each) and checks that
// it still hears the microphone through the engine in the last 10 of them,
// that every change of period reached the engine as the server's notice,
// and that the engine logged no stall: an engine that stalls is stopped by
// its watchdog within 2.5 s and goes silent for good. (A single quiet
// report can come from the graph settling as a client joins it.)
inline ::testing::AssertionResult keeps_hearing(JackTestClient& ear, const TestHostProcess& host) {
  constexpr std::size_t reports = 30, last = 10;
  const auto first = ear.peaks().size();
  if (!net_audio::testing::wait_until([&] { return ear.peaks().size() >= first + reports; }, 60s)) {
    return ::testing::AssertionFailure() << "the ear stopped reporting:\n" << ear.process().log();
  }
  const auto peaks = ear.peaks();
  const auto heard = std::count_if(peaks.begin() + static_cast<std::ptrdiff_t>(first + reports - last),
                                   peaks.begin() + static_cast<std::ptrdiff_t>(first + reports),
                                   [](double peak) { return peak > 0.1; });
  if (heard == 0 || host.log().find(stall_warning) != std::string::npos ||
      host.log().find(unnoticed_change) != std::string::npos) {
    return ::testing::AssertionFailure()
           << "the engine went quiet, stalled or missed a change: the ear heard it in " << heard << " of its reports "
           << first + reports - last << " to " << first + reports - 1 << ":\n"
           << ear.process().log() << "\nThe engine logged:\n"
           << host.log();
  }
  return ::testing::AssertionSuccess();
}

// A member's desktop: the daemon, and a microphone on it.
class PipeWireDesktop : public ::testing::Test {
 protected:
  // Starts both; fails the test when either does not run.
  void start_desktop(const PipeWireSetup& setup = {}) {
    daemon_.emplace(setup);
    ASSERT_EQ(daemon_->start_failure(), "");
    // JACK clients on PipeWire hold the graph at their period while they
    // run; a sound card's node follows the graph, and so does this one.
    microphone_.emplace("microphone", JackTestClient::microphone(),
                        with(daemon_->client_environment(),
                             {"PIPEWIRE_PROPS={ node.lock-quantum = false }"}));
    const auto period = microphone_->first_period(jack_client_deadline);
    ASSERT_TRUE(period.has_value()) << period.error();
  }

  PipeWireDaemon& daemon() { return *daemon_; }

  // A test JACK client listening to the default sink's monitor ports.
  JackTestClient ear_on_the_sink() {
    return JackTestClient("ear", JackTestClient::listening_to({"system:monitor_FL", "system:monitor_FR"}),
                          daemon_->client_environment());
  }

 private:
  std::optional<PipeWireDaemon> daemon_;
  std::optional<JackTestClient> microphone_;
};

}  // namespace ruvane::testing
