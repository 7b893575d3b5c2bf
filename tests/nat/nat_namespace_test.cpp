// NAT types and hole punching through real address translation: a client
// namespace behind a router namespace that masquerades, and two coturn
// servers on two addresses of a server namespace.
//
//   client 10.77.1.2 ── 10.77.1.1 router 10.77.2.1 ── 10.77.2.2, 10.77.2.3 server
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio_engine/net_stats.hpp"
#include "net_audio/datagram.hpp"
#include "net_audio/peer_connection.hpp"
#include "stun/stun_client.hpp"
#include "support/coturn.hpp"
#include "support/net_testing.hpp"
#include "support/netns.hpp"

namespace ruvane::net_audio {
namespace {

using namespace testing;

class NatLab {
 public:
  explicit NatLab(const std::string& masquerade) {
    const std::string tag = std::to_string(::getpid());
    client = std::make_unique<NetworkNamespace>("rvc" + tag);
    router = std::make_unique<NetworkNamespace>("rvr" + tag);
    server = std::make_unique<NetworkNamespace>("rvs" + tag);
    link(*client, "c" + tag, "10.77.1.2/24", *router, "rc" + tag, "10.77.1.1/24");
    link(*router, "rs" + tag, "10.77.2.1/24", *server, "s" + tag, "10.77.2.2/24");
    server->exec("ip addr add 10.77.2.3/24 dev s" + tag);
    client->exec("ip route add default via 10.77.1.1");
    router->exec("sysctl -w net.ipv4.ip_forward=1");
    router->exec("iptables -t nat -A POSTROUTING -o rs" + tag + " -p udp -j " + masquerade);
    stun1 = std::make_unique<Coturn>(*server, "10.77.2.2", 3478);
    stun2 = std::make_unique<Coturn>(*server, "10.77.2.3", 3478);
  }

  stun::StunSettings settings() const { return {"10.77.2.2:3478", "10.77.2.3:3478", "name.invalid:3478"}; }

  // Declared first, destroyed last: the servers stop before their namespace goes.
  std::unique_ptr<NetworkNamespace> client, router, server;
  std::unique_ptr<Coturn> stun1, stun2;
};

class Nat : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!NetworkNamespace::available()) GTEST_SKIP() << "network namespaces or iptables are not available here";
  }
};

TEST_F(Nat, TypesThroughRealTranslation) {
  struct Case {
    const char* rule;
    const char* nat_type;
  };
  const Case cases[] = {
      // Keeps the source port: the first server sees the socket's own port.
      {"MASQUERADE", "full_cone"},
      // Another port, the same for every destination.
      // (Above the ephemeral range, which ends at 60999: a local port inside
      // the range would be kept as it is.)
      {"MASQUERADE --to-ports 61000-61999", "restricted"},
      // A new random port for every destination.
      {"MASQUERADE --random-fully", "symmetric"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    NatLab lab(c.rule);
    std::expected<audio_engine::StunResult, std::string> result;
    lab.client->run([&] { result = stun::run_stun_test(lab.settings()); });
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->nat_type, c.nat_type);
    EXPECT_EQ(result->public_ip, "10.77.2.1");
    EXPECT_EQ(result->local_ip, "10.77.1.2");
    EXPECT_EQ(result->local_ips, std::vector<std::string>{"10.77.1.2"});
    if (std::string(c.nat_type) == "restricted") {
      EXPECT_GE(result->public_port, 61000);
      EXPECT_LE(result->public_port, 61999);
    }
  }
}

TEST_F(Nat, AnOrdinaryAddressOnTheLoopbackInterfaceIsListed) {
  // Loopback means 127.0.0.0/8, whatever interface an address sits on.
  NetworkNamespace host("rvl" + std::to_string(::getpid()));
  host.exec("ip addr add 10.88.0.1/32 dev lo");
  std::optional<std::vector<stun::InterfaceAddress>> interfaces;
  host.run([&] { interfaces = stun::interface_ipv4_addresses(); });
  ASSERT_TRUE(interfaces);
  std::vector<std::pair<std::string, bool>> seen;
  for (const auto& a : *interfaces) seen.emplace_back(SocketAddressV4{a.ip, 0}.ip_string(), a.loopback);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"127.0.0.1", true}, {"10.88.0.1", false}}));
  EXPECT_EQ(stun::collect_local_ips("10.88.0.1", interfaces), std::vector<std::string>{"10.88.0.1"});
}

TEST_F(Nat, PunchedHoleCarriesTheSessionBothWays) {
  NatLab lab("MASQUERADE --to-ports 61000-61999");

  audio_engine::AudioEngineState engine;
  auto [capture_producer, capture_consumer] = ringbuf::RingBuffer::create(4096);
  auto [playback_producer, playback_consumer] = ringbuf::RingBuffer::create(4096);
  engine.capture_consumer.exchange(std::move(capture_consumer));
  engine.playback_producer.exchange(std::move(playback_producer));

  UdpSocket bandmate, outsider;
  lab.server->run([&] {
    bandmate = std::move(*UdpSocket::bind(SocketAddressV4{{10, 77, 2, 2}, 0}));
    outsider = std::move(*UdpSocket::bind(SocketAddressV4{{10, 77, 2, 3}, 0}));
  });

  std::expected<audio_engine::StunResult, std::string> prepared;
  std::expected<void, std::string> connected;
  lab.client->run([&] {
    prepared = prepare_auto_connect(engine, lab.settings());
    if (prepared) connected = connect_discovered_peer(engine, "10.77.2.2:" + std::to_string(port_of(bandmate)));
  });
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(prepared->nat_type, "restricted");
  ASSERT_TRUE(connected) << connected.error();

  // The punches and then the audio leave through the mapping STUN reported.
  const SocketAddressV4 public_endpoint{{10, 77, 2, 1}, prepared->public_port};
  const std::vector<float> block(64, 0.5F);
  capture_producer.push(block);
  int punches = 0;
  while (auto got = receive(bandmate)) {
    EXPECT_EQ(got->source, public_endpoint);
    if (got->bytes.size() != 1) {
      EXPECT_EQ(classify_datagram(got->bytes).kind, DatagramKind::audio);
      break;
    }
    ++punches;
  }
  EXPECT_EQ(punches, 12);

  // The bandmate's audio comes in through the hole; a stranger's does not.
  send(outsider, {0, 0, 0, 0, 1}, public_endpoint);
  send(bandmate, {0, 0, 0, 0, 1, 0, 0, 0, 0x3F}, public_endpoint);
  ASSERT_TRUE(wait_until([&] { return engine.counters->packets_received.load() == 1; }));
  // The stranger's datagram went first; had the mapping let it in, it would
  // have been counted by now or within this while: a bounded wait for what
  // must not come.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(engine.counters->stray_packets.load(), 0U);
  EXPECT_EQ(playback_consumer.available(), 1U);
  disconnect_peer(engine);
}

}  // namespace
}  // namespace ruvane::net_audio
