// A host answering a bandmate's latency test whose bandmate then goes
// silent: a raw socket plays the bandmate and sends only code 1.
#include <gtest/gtest.h>

#include <chrono>

#include "latency_hosts.hpp"

namespace ruvane::latency_test::testing {
namespace {

using Clock = std::chrono::steady_clock;
using net_audio::testing::bind_loopback;
using net_audio::testing::loopback;
using net_audio::testing::port_of;

bool is_acknowledgement(const std::vector<std::uint8_t>& bytes) {
  return bytes == std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x03};
}

TEST(ResponderTimeoutHost, SilentBandmateEndsTestModeAtTheFirstCheckAfterFiveSeconds) {
  TestHostProcess host({"--audio", "virtual"}, {"NO_COLOR=1"});
  ASSERT_EQ(host.invoke("start_audio"), ok_null);
  const auto bandmate = bind_loopback();
  const std::uint16_t host_port = free_port();
  ASSERT_EQ(host.invoke("connect_peer", connect_args(port_of(bandmate), host_port)), ok_null);

  const auto sent_at = Clock::now();
  net_audio::testing::send(bandmate, {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x01}, loopback(host_port));

  // Three acknowledgements come back among the host's audio packets.
  int acknowledgements = 0;
  const auto deadline = Clock::now() + 10s;
  while (acknowledgements < 3 && Clock::now() < deadline) {
    if (auto got = net_audio::testing::receive(bandmate, 1000ms); got && is_acknowledgement(got->bytes)) {
      ++acknowledgements;
    }
  }
  EXPECT_EQ(acknowledgements, 3);
  EXPECT_TRUE(status_of(host).responding);
  EXPECT_EQ(host.invoke("start_latency_test"),
            ruvane::testing::error_body("Your bandmate is already running a latency test"));

  ASSERT_TRUE(wait_until([&] { return !status_of(host).responding; }, 30s));
  const auto left_after = Clock::now() - sent_at;
  // Never before 5 s of silence; at the first 500 ms watchdog check after
  // them, with room for a loaded machine.
  EXPECT_GE(left_after, 5s);
  EXPECT_LT(left_after, 8s);
  EXPECT_TRUE(host.wait_for_log(
      "WARN ruvane_app::latency_test: Latency test responder timed out, leaving test mode", 5s))
      << host.log();
  const Status status = status_of(host);
  EXPECT_FALSE(status.running);
  EXPECT_FALSE(status.finished);
}

}  // namespace
}  // namespace ruvane::latency_test::testing
