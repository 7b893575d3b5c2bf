#pragma once
// Test hosts for latency tests over the command interface: the status
// record read back from its JSON, and two hosts streaming to each other.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "json/reader.hpp"
#include "support/net_testing.hpp"
#include "support/test_host_process.hpp"

namespace ruvane::latency_test::testing {

using namespace std::chrono_literals;
using ruvane::testing::ok_of;
using ruvane::testing::TestHostProcess;

inline constexpr const char* ok_null = R"({"ok":null})";
inline constexpr const char* no_answer_text =
    "Your bandmate did not enter test mode. Check the connection and try again.";
// Long enough for a whole test on a loaded machine.
inline constexpr auto test_timeout = 60s;

// latency_test_status as read back from its reply.
struct Status {
  std::string json;
  bool running = false;
  bool finished = false;
  bool responding = false;
  std::optional<std::string> error;
  std::uint64_t completed = 0;
  std::uint64_t lost = 0;
  std::vector<double> round_trips_ms;
  std::optional<double> avg_one_way_ms;
};

inline Status status_of(const TestHostProcess& host) {
  Status status;
  status.json = ok_of(host.invoke("latency_test_status"));
  const auto parsed = json::parse(status.json);
  EXPECT_TRUE(parsed.has_value()) << status.json;
  if (!parsed) return status;
  const auto flag = [&](const char* key) { return parsed->find(key)->as_bool().value(); };
  const auto count = [&](const char* key) { return parsed->find(key)->as_number()->as_u64().value(); };
  status.running = flag("running");
  status.finished = flag("finished");
  status.responding = flag("responding");
  if (const auto* text = parsed->find("error")->as_string()) status.error = *text;
  status.completed = count("completed");
  status.lost = count("lost");
  for (const auto& ms : *parsed->find("round_trips_ms")->as_array()) {
    status.round_trips_ms.push_back(ms.as_number()->as_f64());
  }
  if (const auto* avg = parsed->find("avg_one_way_ms")->as_number()) status.avg_one_way_ms = avg->as_f64();
  return status;
}

// Polls `condition` every 20 ms (the front end polls every 50 ms) until it
// holds; false after `timeout`.
inline bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Waits until the host's last test has ended; its final status.
inline Status await_finished(const TestHostProcess& host) {
  Status last;
  EXPECT_TRUE(wait_until(
      [&] {
        last = status_of(host);
        return last.finished && !last.running;
      },
      test_timeout))
      << last.json;
  return last;
}

inline std::string connect_args(std::uint16_t peer_port, std::uint16_t listen_port) {
  return fmt::format(R"({{"peerIp":"127.0.0.1:{}","listenPort":{}}})", peer_port, listen_port);
}

inline std::uint16_t free_port() { return net_audio::testing::port_of(net_audio::testing::bind_loopback()); }

// Two hosts with the same audio options, audio started on both.
class HostPair {
 public:
  explicit HostPair(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {})
      : a(arguments, environment), b(arguments, environment) {
    for (auto* host : {&a, &b}) EXPECT_EQ(host->invoke("start_audio"), ok_null);
  }

  // Connects the hosts to each other, or each to the given address.
  void connect(std::uint16_t a_streams_to, std::uint16_t b_streams_to) {
    ASSERT_EQ(a.invoke("connect_peer", connect_args(a_streams_to, port_a)), ok_null);
    ASSERT_EQ(b.invoke("connect_peer", connect_args(b_streams_to, port_b)), ok_null);
  }
  void connect() { connect(port_b, port_a); }

  // Waits until both receive the other's stream, then brings both playback
  // backlogs to exactly the buffer mode's target. The session start sends
  // the capture ring's backlog in one burst, which leaves the playback
  // backlog anywhere up to 256 frames above the target; the mode with a
  // target of 256 frames trims it to exactly that, and going back to the
  // default mode makes it refill block by block to exactly 768 frames.
  void settle_streams() {
    for (auto* host : {&a, &b}) {
      ASSERT_TRUE(wait_until([host] { return received(*host) > 100; }, 20s)) << host->invoke("net_status");
    }
    std::this_thread::sleep_for(300ms);
    for (auto* host : {&a, &b}) ASSERT_EQ(host->invoke("set_buffer_mode", R"({"mode":"ultra_low_latency"})"), ok_null);
    std::this_thread::sleep_for(300ms);
    for (auto* host : {&a, &b}) ASSERT_EQ(host->invoke("set_buffer_mode", R"({"mode":"balanced"})"), ok_null);
    std::this_thread::sleep_for(300ms);
  }

  // Everything on both hosts that moves a playback backlog away from its
  // level: underruns, trimmed samples, and stream lost on the way (missing
  // or late packets, samples dropped at a full ring). While the sum stays
  // the same, the path stays as it was.
  std::uint64_t backlog_events() const {
    std::uint64_t events = 0;
    for (const auto* host : {&a, &b}) {
      for (const char* key : {"underruns", "skipped", "sequence_gaps", "late_packets", "dropped_samples"}) {
        events += net_counter(*host, key);
      }
    }
    return events;
  }

  // The playback backlog each host's callback last left after its pop, in
  // samples.
  static std::uint64_t playback_backlog(const TestHostProcess& host) { return net_counter(host, "recv_buf"); }

  TestHostProcess a;
  TestHostProcess b;
  const std::uint16_t port_a = free_port();
  const std::uint16_t port_b = free_port();

 private:
  static std::uint64_t received(const TestHostProcess& host) { return net_counter(host, "packets_received"); }

  static std::uint64_t net_counter(const TestHostProcess& host, const char* key) {
    const std::string status = ok_of(host.invoke("net_status"));
    const auto parsed = json::parse(status);
    if (!parsed) return 0;
    return parsed->find(key)->as_number()->as_u64().value_or(0);
  }
};

}  // namespace ruvane::latency_test::testing
