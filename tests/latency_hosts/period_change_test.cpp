// Two engines streaming to each other through one JACK server whose period
// changes while they run (as jack_bufsize changes it): both go on at the
// new period by themselves, and a latency test's clicks still make the
// whole way, through both engines, both ways.
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "latency_hosts.hpp"
#include "support/jack_server.hpp"
#include "support/status_fields.hpp"
#include "support/stream_window.hpp"

namespace ruvane::latency_test::testing {
namespace {

using test_support::jack_client_deadline;
using test_support::JackServer;

constexpr const char* stall_warning = "ASIO callback stalled for 2s";

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A client of the server's own that changes its period, as jack_bufsize does.
class PeriodChanger {
 public:
  explicit PeriodChanger(const std::string& server) {
    jack_status_t status{};
    client_ = jack_client_open("period-changer",
                               static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                               server.c_str());
  }
  ~PeriodChanger() {
    if (client_ != nullptr) jack_client_close(client_);
  }
  PeriodChanger(const PeriodChanger&) = delete;
  PeriodChanger& operator=(const PeriodChanger&) = delete;

  bool opened() const { return client_ != nullptr; }
  // Returns once the server runs at `frames`.
  ::testing::AssertionResult change_to(jack_nframes_t frames) {
    if (jack_set_buffer_size(client_, frames) != 0) {
      return ::testing::AssertionFailure() << "the server refused " << frames << " frames";
    }
    if (!wait_until([&] { return jack_get_buffer_size(client_) == frames; }, 20s)) {
      return ::testing::AssertionFailure() << "the server still runs at " << jack_get_buffer_size(client_);
    }
    return ::testing::AssertionSuccess();
  }

 private:
  jack_client_t* client_ = nullptr;
};

std::uint64_t buffer_size_of(const TestHostProcess& host) {
  return ruvane::testing::number(ok_of(host.invoke("get_meters")), "buffer_size");
}

// One latency test from a to b after the streams settled: how many of its
// 10 clicks came back, and the one-way time it measured.
Status click_probe(HostPair& pair) {
  pair.settle_streams();
  EXPECT_EQ(pair.a.invoke("start_latency_test"), ok_null);
  return await_finished(pair.a);
}

TEST(PeriodChange, TwoEnginesOnJackdGoOnAtEachNewPeriod) {
  JackServer server(48000, 256);
  ASSERT_TRUE(server.running());
  HostPair pair({"--audio", "jack"}, {"JACK_DEFAULT_SERVER=" + server.name(), "NO_COLOR=1"});
  for (auto* host : {&pair.a, &pair.b}) {
    ASSERT_TRUE(host->wait_for_log("ASIO full-duplex running buffer_size=256", jack_client_deadline))
        << host->log();
  }
  pair.connect();
  const Status before = click_probe(pair);
  EXPECT_EQ(before.completed, 10U) << before.json;
  std::printf("[ measured ] 256 frames: avg_one_way_ms %.3f\n", before.avg_one_way_ms.value_or(-1.0));

  PeriodChanger changer(server.name());
  ASSERT_TRUE(changer.opened());
  jack_nframes_t previous = 256;
  for (const jack_nframes_t frames : {128U, 512U}) {
    SCOPED_TRACE(frames);
    const auto changed_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(changer.change_to(frames));
    // The meters (and so the jam screen) say the new period; each engine
    // said so once in its log.
    for (auto* host : {&pair.a, &pair.b}) {
      ASSERT_TRUE(wait_until([&] { return buffer_size_of(*host) == frames; }, 20s)) << host->log();
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - changed_at).count();
      std::printf("[ measured ] %u frames: meters followed after %.3f s\n", frames, seconds);
      const std::string line = fmt::format("JACK period changed from={} to={}", previous, frames);
      EXPECT_EQ(occurrences(host->log(), line), 1U) << host->log();
      const std::string meters = ok_of(host->invoke("get_meters"));
      EXPECT_NEAR(std::stod(ruvane::testing::field(meters, "latency_ms")), 2000.0 * frames / 48000, 0.01)
          << meters;
    }
    // Packets of 64 frames whatever the period: 750 a second each way.
    ruvane::testing::expect_streaming_at(ruvane::testing::measure_stream(pair.a, pair.b, 3s), 750);
    const Status after = click_probe(pair);
    // A loaded machine may lose a round; an engine that did not follow the
    // period loses them all.
    EXPECT_GE(after.completed, 5U) << after.json;
    std::printf("[ measured ] %u frames: avg_one_way_ms %.3f\n", frames, after.avg_one_way_ms.value_or(-1.0));
    previous = frames;
  }
  for (auto* host : {&pair.a, &pair.b}) {
    EXPECT_EQ(host->log().find(stall_warning), std::string::npos) << host->log();
    EXPECT_EQ(ruvane::testing::field(ok_of(host->invoke("net_status")), "asio_ok"), "true");
  }
}

}  // namespace
}  // namespace ruvane::latency_test::testing
