// Two ruvane-test-host processes with the virtual driver streaming to each
// other over loopback, driven through the command interface only.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <iostream>
#include <thread>

#include "net_audio/datagram.hpp"
#include "support/coturn.hpp"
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
using ruvane::testing::expect_streaming_at;
using ruvane::testing::field;
using ruvane::testing::measure_stream;
using ruvane::testing::number;
using ruvane::testing::ok_of;
using ruvane::testing::TestHostProcess;

TEST(TwoHosts, StreamToEachOtherAtTheDriversRate) {
  TestHostProcess a({"--audio", "virtual"}), b({"--audio", "virtual"});
  for (auto* host : {&a, &b}) ASSERT_EQ(host->invoke("start_audio"), R"({"ok":null})");
  const std::uint16_t port_a = port_of(bind_loopback()), port_b = port_of(bind_loopback());
  ASSERT_EQ(a.invoke("connect_peer", connect_peer_args(port_b, port_a)), R"({"ok":null})");
  ASSERT_EQ(b.invoke("connect_peer", connect_peer_args(port_a, port_b)), R"({"ok":null})");
  // The window starts once each host hears the other.
  for (auto* host : {&a, &b}) {
    std::string status;
    ASSERT_TRUE(net_audio::testing::wait_until(
        [&] {
          status = ok_of(host->invoke("net_status"));
          return number(status, "packets_received") > 0;
        },
        20s))
        << status;
  }

  // Mono session: 256 frames per 256/48000 s become 4 packets of 64, so
  // 750 packets a second each way.
  const auto window = measure_stream(a, b, 2s);
  expect_streaming_at(window, 750);
  for (const auto& after : {window.a_after, window.b_after}) {
    SCOPED_TRACE(after);
    EXPECT_EQ(field(after, "connected"), "true");
    EXPECT_EQ(field(after, "asio_driver"), "\"Virtual Test Driver\"");
    EXPECT_EQ(number(after, "late_packets"), 0U);
    EXPECT_EQ(number(after, "stray_packets"), 0U);
  }

  for (auto* host : {&a, &b}) ASSERT_EQ(host->invoke("disconnect_peer"), R"({"ok":null})");
  const std::string a2 = ok_of(a.invoke("net_status"));
  std::this_thread::sleep_for(200ms);
  const std::string a3 = ok_of(a.invoke("net_status"));
  EXPECT_EQ(field(a2, "connected"), "false");
  EXPECT_EQ(field(a2, "recv_alive"), "false");
  EXPECT_GE(number(a2, "packets_sent"), number(window.a_after, "packets_sent"));
  EXPECT_EQ(number(a3, "packets_sent"), number(a2, "packets_sent"));  // stays, no longer grows
  EXPECT_EQ(number(a3, "packets_received"), number(a2, "packets_received"));
}

// Passes datagrams between two hosts on loopback: host A streams to
// face_a(), host B to face_b(), and each datagram goes on from the other
// face, so each host sees its bandmate at the address it streams to. The
// test can send a datagram to A from that address too.
class Relay {
 public:
  Relay() = default;
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;
  ~Relay() {
    stop_.store(true);
    for (auto& thread : threads_) thread.join();
  }

  std::uint16_t face_a() const { return port_of(face_a_); }
  std::uint16_t face_b() const { return port_of(face_b_); }

  void start(std::uint16_t port_a, std::uint16_t port_b) {
    threads_.emplace_back([this, port_b] { forward(face_a_, face_b_, port_b, nullptr); });
    threads_.emplace_back([this, port_a] { forward(face_b_, face_a_, port_a, &last_sequence_to_a_); });
  }

  // The sequence of the last audio packet passed on to A.
  std::uint32_t last_sequence_to_a() const { return last_sequence_to_a_.load(); }

  // Sends `bytes` to A from the address A takes for its bandmate.
  void send_to_a(const std::vector<std::uint8_t>& bytes, std::uint16_t port_a) {
    net_audio::testing::send(face_a_, bytes, net_audio::testing::loopback(port_a));
  }

 private:
  void forward(const net_audio::UdpSocket& from_face, const net_audio::UdpSocket& to_face, std::uint16_t to_port,
               std::atomic<std::uint32_t>* last_sequence) {
    auto in = from_face.duplicate().value();
    auto out = to_face.duplicate().value();
    (void)in.set_read_timeout(2ms);
    const auto destination = net_audio::testing::loopback(to_port);
    std::vector<std::uint8_t> buffer(4096);
    while (!stop_.load()) {
      auto got = in.receive_from(buffer);
      if (!got) continue;
      const std::span<const std::uint8_t> datagram(buffer.data(), got->length);
      const auto kind = net_audio::classify_datagram(datagram);
      if (last_sequence != nullptr && kind.kind == net_audio::DatagramKind::audio) {
        last_sequence->store(kind.sequence);
      }
      (void)out.send_to(datagram, destination);
    }
  }

  net_audio::UdpSocket face_a_ = bind_loopback();
  net_audio::UdpSocket face_b_ = bind_loopback();
  std::atomic<std::uint32_t> last_sequence_to_a_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// Polls A's net_status until `condition` holds for it; the last status read
// (empty when the deadline passed first).
std::string status_when(const TestHostProcess& host, const std::function<bool(const std::string&)>& condition,
                        std::chrono::seconds deadline = 20s) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < until) {
    std::string status = ok_of(host.invoke("net_status"));
    if (condition(status)) return status;
    std::this_thread::sleep_for(1ms);
  }
  return "";
}

// A's net_status once nothing more arrives: the same packets_received twice,
// 100 ms apart.
std::string quiet_status(const TestHostProcess& host) {
  std::string last = ok_of(host.invoke("net_status"));
  for (int i = 0; i < 200; ++i) {
    std::this_thread::sleep_for(100ms);
    std::string now = ok_of(host.invoke("net_status"));
    if (number(now, "packets_received") == number(last, "packets_received")) return now;
    last = std::move(now);
  }
  return "";
}

// The bandmate disconnects and connects again on the same ports after 20 s
// of streaming (its new stream starts again at sequence 0), then a datagram
// from its address carries a sequence a million ahead: A hears the stream
// again at once both times. "At once" is counted in packets, which a busy
// machine cannot change: the restart costs exactly the one held packet, the
// stray a few; the wall-clock time until A hears the new stream is printed.
TEST(TwoHosts, ABandmateWhoConnectsAgainIsHeardAtOnce) {
  TestHostProcess a({"--audio", "virtual"}), b({"--audio", "virtual"});
  for (auto* host : {&a, &b}) ASSERT_EQ(host->invoke("start_audio"), R"({"ok":null})");
  const std::uint16_t port_a = port_of(bind_loopback()), port_b = port_of(bind_loopback());
  Relay relay;
  relay.start(port_a, port_b);
  ASSERT_EQ(a.invoke("connect_peer", connect_peer_args(relay.face_a(), port_a)), R"({"ok":null})");
  ASSERT_EQ(b.invoke("connect_peer", connect_peer_args(relay.face_b(), port_b)), R"({"ok":null})");
  std::this_thread::sleep_for(20s);
  ASSERT_GT(relay.last_sequence_to_a(), 5000U);

  ASSERT_EQ(b.invoke("disconnect_peer"), R"({"ok":null})");
  const std::string before = quiet_status(a);
  ASSERT_FALSE(before.empty()) << "A went on receiving after the bandmate disconnected";
  ASSERT_EQ(b.invoke("connect_peer", connect_peer_args(relay.face_b(), port_b)), R"({"ok":null})");
  const auto restarted = std::chrono::steady_clock::now();
  const auto received = number(before, "packets_received");
  ASSERT_FALSE(status_when(a, [&](const std::string& s) { return number(s, "packets_received") > received; }).empty());
  std::cout << "[ diagnostic ] the new stream was heard after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - restarted).count()
            << " ms\n";
  const std::string after_restart =
      status_when(a, [&](const std::string& s) { return number(s, "packets_received") > received + 750 / 4; });
  ASSERT_FALSE(after_restart.empty());
  EXPECT_EQ(number(after_restart, "late_packets"), number(before, "late_packets") + 1);  // the held first packet
  EXPECT_TRUE(a.wait_for_log("Peer stream restarted", 10s));

  // One datagram far ahead, from the bandmate's address.
  std::vector<std::uint8_t> stray(5 + 4 * 64, 0);
  const std::uint32_t ahead = relay.last_sequence_to_a() + 1'000'000;
  for (int i = 0; i < 4; ++i) stray[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(ahead >> (8 * i));
  stray[4] = 1;
  const std::string at_stray = ok_of(a.invoke("net_status"));
  relay.send_to_a(stray, port_a);
  const std::string after_stray = status_when(
      a, [&](const std::string& s) { return number(s, "packets_received") > number(at_stray, "packets_received") + 750; });
  ASSERT_FALSE(after_stray.empty());
  EXPECT_LE(number(after_stray, "late_packets"), number(after_restart, "late_packets") + 3);  // a few, not the stream
}

TEST(TwoHosts, RestartingAudioEndsAnOpenSession) {
  TestHostProcess host({"--audio", "virtual"});
  net_audio::UdpSocket bandmate = bind_loopback();
  ASSERT_EQ(host.invoke("start_audio"), R"({"ok":null})");
  ASSERT_EQ(host.invoke("connect_peer", connect_peer_args(port_of(bandmate), 0)), R"({"ok":null})");
  const auto first = net_audio::testing::receive(bandmate);
  ASSERT_TRUE(first);

  ASSERT_EQ(host.invoke("stop_audio"), R"({"ok":null})");
  ASSERT_EQ(host.invoke("start_audio"), R"({"ok":null})");
  const std::string stats = ok_of(host.invoke("net_status"));
  EXPECT_EQ(field(stats, "connected"), "false");
  EXPECT_EQ(field(stats, "recv_alive"), "false");
  EXPECT_TRUE(host.wait_for_log("Network sender stopped", 5s));
  EXPECT_TRUE(host.wait_for_log("Network receiver stopped", 5s));
  // Empty what the old session queued: a full receive buffer would drop the
  // new session's first datagrams.
  while (net_audio::testing::receive(bandmate, 100ms)) {
  }

  // A new session, on a new port, streams with the new audio's rings.
  ASSERT_EQ(host.invoke("connect_peer", connect_peer_args(port_of(bandmate), 0)), R"({"ok":null})");
  std::optional<net_audio::testing::Received> packet;
  do {
    packet = net_audio::testing::receive(bandmate);
    ASSERT_TRUE(packet);
  } while (packet->source.port == first->source.port);
  const auto datagram = net_audio::classify_datagram(packet->bytes);
  EXPECT_EQ(datagram.kind, net_audio::DatagramKind::audio);
  EXPECT_EQ(datagram.sequence, 0U);
}

TEST(HostCommands, PeerCommandErrorsAndArguments) {
  TestHostProcess host({"--audio", "none", "--stun1", "name.invalid:3478"});
  struct Case {
    const char* command;
    const char* args;
    const char* reply;
  };
  const Case cases[] = {
      {"connect_peer", R"({"peerIp":"127.0.0.1:9","listenPort":0})",
       R"({"error":"Audio not running — start a jam first"})"},
      {"connect_peer", R"({"peerIp":"192.0.2.7","listenPort":30000})",
       R"({"error":"Invalid peer address '192.0.2.7': invalid socket address syntax"})"},
      {"connect_discovered_peer", R"({"peerEndpoint":"[2001:db8::1]:5000"})",
       R"({"error":"Ruvane uses IPv4 for audio, but your bandmate advertised the IPv6 address [2001:db8::1]:5000."})"},
      {"connect_discovered_peer", R"({"peerEndpoint":"127.0.0.1:9"})",
       R"({"error":"Automatic connection socket is not prepared"})"},
      {"prepare_auto_connect", "{}", R"({"error":"Cannot resolve STUN server 1"})"},
      {"disconnect_peer", "{}", R"({"ok":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(host.invoke(c.command, c.args), c.reply) << c.command << c.args;
  EXPECT_NE(host.invoke("connect_peer", R"({"peerIp":"127.0.0.1:9"})").find("missing required key listenPort"),
            std::string::npos);
}

TEST(HostCommands, PrepareAutoConnectAgainstCoturn) {
  net_audio::testing::Coturn server1, server2;
  TestHostProcess host({"--audio", "virtual", "--stun1", server1.setting(), "--stun2", server2.setting()});
  ASSERT_EQ(host.invoke("start_audio"), R"({"ok":null})");
  const std::string result = ok_of(host.invoke("prepare_auto_connect"));
  ASSERT_FALSE(result.empty()) << host.invoke("prepare_auto_connect");
  EXPECT_EQ(field(result, "nat_type"), "\"full_cone\"");
  EXPECT_EQ(field(result, "public_ip"), "\"127.0.0.1\"");
  EXPECT_EQ(field(result, "server_used"), fmt::format(R"("{}")", server1.setting()));
  const auto local_port = static_cast<std::uint16_t>(number(result, "local_port"));

  net_audio::UdpSocket bandmate = bind_loopback();
  ASSERT_EQ(host.invoke("connect_discovered_peer",
                        fmt::format(R"({{"peerEndpoint":"127.0.0.1:{}"}})", port_of(bandmate))),
            R"({"ok":null})");
  int punches = 0;
  while (auto got = net_audio::testing::receive(bandmate)) {
    EXPECT_EQ(got->source.port, local_port);
    if (got->bytes.size() != 1) break;
    ++punches;
  }
  EXPECT_EQ(punches, 12);
}

}  // namespace
}  // namespace ruvane
