// Two test hosts on JACK servers of their own streaming to each other over
// loopback: at different sample rates each one's log names both rates
// once; at one rate neither says a word.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "support/jack_server.hpp"
#include "support/net_testing.hpp"
#include "support/status_fields.hpp"
#include "support/stream_window.hpp"
#include "support/test_host_process.hpp"

namespace ruvane {
namespace {

using namespace std::chrono_literals;
using net_audio::testing::bind_loopback;
using net_audio::testing::port_of;
using ruvane::testing::connect_peer_args;
using ruvane::testing::number;
using ruvane::testing::ok_of;
using ruvane::testing::TestHostProcess;
using test_support::jack_client_deadline;
using test_support::JackServer;

constexpr const char* mismatch_line = "Bandmate's audio arrives at another sample rate: set both machines to one rate";
// Both cases stream this long once both hosts hear each other: room for
// the line (about 5 s of stream) on a loaded machine.
constexpr auto run_length = 20s;

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::uint64_t packets_received(const TestHostProcess& host) {
  return number(ok_of(host.invoke("net_status")), "packets_received");
}

// Two members, each on a JACK server of its own, streaming to each other.
struct Jam {
  Jam(const JackServer& server_a, const JackServer& server_b)
      : a({"--audio", "jack"}, {"JACK_DEFAULT_SERVER=" + server_a.name(), "NO_COLOR=1"}),
        b({"--audio", "jack"}, {"JACK_DEFAULT_SERVER=" + server_b.name(), "NO_COLOR=1"}) {}

  // Starts audio on both, connects them and waits until each hears the other.
  void start() {
    for (auto* host : {&a, &b}) {
      ASSERT_EQ(host->invoke("start_audio"), R"({"ok":null})");
      ASSERT_TRUE(host->wait_for_log("ASIO full-duplex running", jack_client_deadline));
    }
    const std::uint16_t port_a = port_of(bind_loopback()), port_b = port_of(bind_loopback());
    ASSERT_EQ(a.invoke("connect_peer", connect_peer_args(port_b, port_a)), R"({"ok":null})");
    ASSERT_EQ(b.invoke("connect_peer", connect_peer_args(port_a, port_b)), R"({"ok":null})");
    for (auto* host : {&a, &b}) {
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while (packets_received(*host) == 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << host->log();
        std::this_thread::sleep_for(20ms);
      }
    }
    streaming_since = std::chrono::steady_clock::now();
  }

  // Lets the jam run until run_length after both heard each other.
  void finish_run() const { std::this_thread::sleep_until(streaming_since + run_length); }

  double seconds_streaming() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - streaming_since).count();
  }

  TestHostProcess a;
  TestHostProcess b;
  std::chrono::steady_clock::time_point streaming_since;
};

TEST(SampleRates, ABandmateAtAnotherRateIsNamedOnceAndOneAtTheSameRateNotAtAll) {
  JackServer server_44100(44100), server_48000(48000);
  ASSERT_TRUE(server_44100.running());
  ASSERT_TRUE(server_48000.running());
  {
    SCOPED_TRACE("44100 and 48000");
    Jam jam(server_44100, server_48000);
    ASSERT_NO_FATAL_FAILURE(jam.start());
    const auto deadline = jam.streaming_since + run_length;
    for (auto* host : {&jam.a, &jam.b}) {
      const auto left = std::max(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()), 0ms);
      ASSERT_TRUE(host->wait_for_log(mismatch_line, left));
      std::printf("[ measured ] host %c: the line came after %.1f s of stream\n", host == &jam.a ? 'a' : 'b',
                  jam.seconds_streaming());
    }
    jam.finish_run();
    // Once each, with both rates: the stream stays as it was.
    const std::string a_says = fmt::format("{} local_rate=44100 bandmate_rate=48000", mismatch_line);
    const std::string b_says = fmt::format("{} local_rate=48000 bandmate_rate=44100", mismatch_line);
    EXPECT_EQ(occurrences(jam.a.log(), mismatch_line), 1U) << jam.a.log();
    EXPECT_EQ(occurrences(jam.a.log(), a_says), 1U) << jam.a.log();
    EXPECT_EQ(occurrences(jam.b.log(), mismatch_line), 1U) << jam.b.log();
    EXPECT_EQ(occurrences(jam.b.log(), b_says), 1U) << jam.b.log();
  }
  server_44100.kill();

  {
    SCOPED_TRACE("48000 and 48000");
    JackServer other_48000(48000);
    ASSERT_TRUE(other_48000.running());
    Jam jam(other_48000, server_48000);
    ASSERT_NO_FATAL_FAILURE(jam.start());
    jam.finish_run();
    for (auto* host : {&jam.a, &jam.b}) {
      // The run held at least a few windows' worth of stream: 64-frame
      // packets at 48000 frames a second are 750 a second.
      EXPECT_GT(packets_received(*host), 750U * 10) << host->log();
      EXPECT_EQ(occurrences(host->log(), mismatch_line), 0U) << host->log();
    }
  }
}

}  // namespace
}  // namespace ruvane
