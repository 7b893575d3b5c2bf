// Two engines streaming to each other through one JACK server whose period
// changes while they run (as jack_bufsize changes it): both go on at the
// new period by themselves, and a latency test's clicks still make the
// whole way, through both engines, both ways.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "latency_hosts.hpp"
#include "support/jack_control_client.hpp"
#include "support/jack_server.hpp"
#include "support/status_fields.hpp"
#include "support/stream_window.hpp"

namespace ruvane::latency_test::testing {
namespace {

using test_support::jack_client_deadline;
using test_support::JackControlClient;
using test_support::JackServer;

constexpr const char* stall_warning = "ASIO callback stalled for 2s";
constexpr const char* unnoticed_change = "without having said so";

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The last "JACK period changed from=A to=B" line, without its prefix.
std::string last_period_change(const std::string& log) {
  const auto at = log.rfind("JACK period changed ");
  if (at == std::string::npos) return {};
  return log.substr(at, log.find('\n', at) - at);
}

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
  std::printf("[ measured ] 256 frames: %llu of 10 clicks back, avg_one_way_ms %.3f\n",
              static_cast<unsigned long long>(before.completed), before.avg_one_way_ms.value_or(-1.0));

  JackControlClient changer(server.name());
  ASSERT_TRUE(changer.opened());
  // Each step's periods are asked for one right after the other; the last
  // is where the server ends. The last step returns to the first period
  // within a few milliseconds, before the engines have re-created their
  // buffers for the one in between.
  const std::vector<std::vector<jack_nframes_t>> steps{{128}, {512}, {256, 128, 256}};
  jack_nframes_t previous = 256;
  for (const auto& periods : steps) {
    const jack_nframes_t frames = periods.back();
    SCOPED_TRACE(::testing::PrintToString(periods));
    const auto changed_at = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i + 1 < periods.size(); ++i) ASSERT_TRUE(changer.change_period(periods[i], false));
    ASSERT_TRUE(changer.change_period(frames));
    // The meters (and so the jam screen) say the new period, and the
    // engine's log the change.
    for (auto* host : {&pair.a, &pair.b}) {
      ASSERT_TRUE(wait_until([&] { return buffer_size_of(*host) == frames; }, 20s)) << host->log();
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - changed_at).count();
      std::printf("[ measured ] %u frames: meters followed after %.3f s\n", frames, seconds);
      if (periods.size() == 1) {
        const std::string line = fmt::format("JACK period changed from={} to={}", previous, frames);
        EXPECT_EQ(occurrences(host->log(), line), 1U) << host->log();
      } else {
        // One change or two, as the notices came; the last one names it.
        const auto ended_at = [&] { return last_period_change(host->log()).ends_with(fmt::format(" to={}", frames)); };
        EXPECT_TRUE(wait_until(ended_at, 20s)) << host->log();
      }
      const std::string meters = ok_of(host->invoke("get_meters"));
      EXPECT_NEAR(std::stod(ruvane::testing::field(meters, "latency_ms")), 2000.0 * frames / 48000, 0.01)
          << meters;
    }
    // The longest gap between two calls of each engine's callback so far,
    // the break of the change included.
    for (auto* host : {&pair.a, &pair.b}) {
      std::printf("[ measured ] %u frames: longest callback gap so far %llu ms\n", frames,
                  static_cast<unsigned long long>(
                      ruvane::testing::number(ok_of(host->invoke("net_status")), "max_asio_gap_ms")));
    }
    // Packets of 64 frames whatever the period: 750 a second each way.
    ruvane::testing::expect_streaming_at(ruvane::testing::measure_stream(pair.a, pair.b, 3s), 750);
    const Status after = click_probe(pair);
    // A loaded machine may lose a round; an engine that did not follow the
    // period loses them all.
    EXPECT_GE(after.completed, 5U) << after.json;
    std::printf("[ measured ] %u frames: %llu of 10 clicks back, avg_one_way_ms %.3f\n", frames,
                static_cast<unsigned long long>(after.completed), after.avg_one_way_ms.value_or(-1.0));
    previous = frames;
  }
  // Every change reached the engines as the server's notice.
  for (auto* host : {&pair.a, &pair.b}) {
    EXPECT_EQ(host->log().find(unnoticed_change), std::string::npos) << host->log();
  }
  for (auto* host : {&pair.a, &pair.b}) {
    EXPECT_EQ(host->log().find(stall_warning), std::string::npos) << host->log();
    EXPECT_EQ(ruvane::testing::field(ok_of(host->invoke("net_status")), "asio_ok"), "true");
  }
}

}  // namespace
}  // namespace ruvane::latency_test::testing
