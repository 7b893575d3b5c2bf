#pragma once
// Two test hosts streaming audio to each other over loopback, measured over
// a window of time through their net_status records.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "support/status_fields.hpp"
#include "support/test_host_process.hpp"

namespace ruvane::testing {

// connect_peer's arguments: stream to 127.0.0.1:peer_port from listen_port.
inline std::string connect_peer_args(std::uint16_t peer_port, std::uint16_t listen_port) {
  return fmt::format(R"({{"peerIp":"127.0.0.1:{}","listenPort":{}}})", peer_port, listen_port);
}

// Both hosts' net_status at the start and the end of the window, and the
// window's length as measured.
struct StreamWindow {
  std::string a_before, a_after, b_before, b_after;
  double seconds = 0;
};

inline StreamWindow measure_stream(const TestHostProcess& a, const TestHostProcess& b,
                                   std::chrono::seconds length) {
  StreamWindow window;
  const auto start = std::chrono::steady_clock::now();
  window.a_before = ok_of(a.invoke("net_status"));
  window.b_before = ok_of(b.invoke("net_status"));
  std::this_thread::sleep_for(length);  // the window measured, not a wait for a state
  window.a_after = ok_of(a.invoke("net_status"));
  window.b_after = ok_of(b.invoke("net_status"));
  window.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return window;
}

// Checks both ways of the window: packets sent and received at half to one
// and a half times `packets_per_second`, no sequence gap, no send error.
// Wall-clock rates, so the bounds are wide.
inline void expect_streaming_at(const StreamWindow& window, double packets_per_second) {
  for (const auto& [before, after] :
       {std::pair{window.a_before, window.a_after}, std::pair{window.b_before, window.b_after}}) {
    SCOPED_TRACE(after);
    EXPECT_EQ(field(after, "recv_alive"), "true");
    EXPECT_EQ(field(after, "asio_ok"), "true");
    for (const char* key : {"packets_sent", "packets_received"}) {
      const double rate =
          static_cast<double>(number(after, key) - number(before, key)) / window.seconds;
      EXPECT_GT(rate, packets_per_second * 0.5) << key;
      EXPECT_LT(rate, packets_per_second * 1.5) << key;
    }
    EXPECT_EQ(number(after, "sequence_gaps"), 0U);
    EXPECT_EQ(number(after, "send_errors"), 0U);
  }
}

}  // namespace ruvane::testing
