/*
 * Tests STUN public-endpoint discovery against servers the test controls. CraftedServer answers on
 * a loopback socket with whatever datagrams a Reply function builds, so each test can feed the
 * client good, malformed or misaddressed responses. The discover helper wraps
 * discover_public_endpoint and also checks the socket's read timeout and local port after the
 * call. Further tests run run_stun_test against real coturn servers and check classify_nat and
 * collect_local_ips directly with tabled inputs. Servers are given as host:port texts, and
 * unresolvable fills the slots a test does not use.
 */
#include "stun/stun_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "stun_response_builder.hpp"
#include "support/coturn.hpp"
#include "support/net_testing.hpp"

namespace ruvane::stun {
namespace {

using namespace net_audio::testing;
using net_audio::SocketAddressV4;
using net_audio::UdpSocket;
using Datagrams = std::vector<std::vector<std::uint8_t>>;

// A STUN server of the test's own: answers each request with the datagrams
// `reply` makes of the request's transaction id and the client's address,
// sent from its own socket or from `sender` when one is given.
class CraftedServer {
 public:
  using Reply = std::function<Datagrams(const TransactionId&, const SocketAddressV4& client)>;

  // The 50 ms read timeout lets serve wake regularly to see running_ go false, so the destructor's
  // join does not hang on a blocked receive. socket_, reply_ and sender_ are all initialized
  // before the body starts the thread.
  explicit CraftedServer(Reply reply, const UdpSocket* sender = nullptr)
      : reply_(std::move(reply)), sender_(sender) {
    (void)socket_.set_read_timeout(std::chrono::milliseconds(50));
    thread_ = std::thread([this] { serve(); });
  }
  // Clearing running_ before join lets the serve loop exit within one read timeout.
  ~CraftedServer() {
    running_ = false;
    thread_.join();
  }

  // Built from the port the socket is actually bound to, so discovery queries this server.
  std::string setting() const { return "127.0.0.1:" + std::to_string(port_of(socket_)); }
  // Counts only 20-byte datagrams, the size of a Binding request with no attributes.
  int requests() const { return requests_; }

 private:
  void serve() {
    std::array<std::uint8_t, 1024> buffer{};
    while (running_) {
      // A timed-out or failed receive yields no value, and the loop goes back to check running_.
      auto got = socket_.receive_from(buffer);
      // Any datagram other than a 20-byte request is ignored and gets no reply.
      if (!got || got->length != 20) continue;
      ++requests_;
      TransactionId id{};
      // Bytes 8 to 19 hold the 12-byte transaction id. They follow the 2-byte type, the 2-byte
      // length and the 4-byte cookie.
      std::copy(buffer.begin() + 8, buffer.begin() + 20, id.begin());
      // Every datagram the reply builds goes back to the request's source, and send errors are
      // ignored.
      for (const auto& datagram : reply_(id, got->source)) {
        (void)(sender_ ? *sender_ : socket_).send_to(datagram, got->source);
      }
    }
  }

  UdpSocket socket_ = bind_loopback();
  Reply reply_;
  // Not owned: the socket it points to must outlive the server.
  const UdpSocket* sender_;
  std::atomic<bool> running_{true};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// The mapped address that every reply built by the helpers below reports.
const std::array<std::uint8_t, 4> public_ip{203, 0, 113, 5};

// The reply always reports this port, whatever port the client sent from.
CraftedServer::Reply maps_to_port(std::uint16_t port) {
  return [port](const TransactionId& id, const SocketAddressV4&) {
    return Datagrams{Response(id).xor_mapped(public_ip, port).bytes};
  };
}

// The reply reports the client's own source port, which NAT classification reads as an unchanged
// mapping.
CraftedServer::Reply maps_to_client_port() {
  return [](const TransactionId& id, const SocketAddressV4& client) {
    return Datagrams{Response(id).xor_mapped(public_ip, client.port).bytes};
  };
}

// The reserved .invalid top-level domain never resolves, so this fills the server slots that must
// play no part.
constexpr const char* unresolvable = "name.invalid:3478";

std::expected<audio_engine::StunResult, std::string> discover(const StunSettings& settings) {
  UdpSocket socket = bind_loopback({0, 0, 0, 0});
  auto result = discover_public_endpoint(socket, settings);
  // discover_public_endpoint leaves a 3000 ms read timeout on the caller's socket.
  EXPECT_EQ(socket.read_timeout().value(), std::chrono::milliseconds(3000));  // left on the socket
  if (result) {
    // local_port must be the port of the socket passed in.
    EXPECT_EQ(result->local_port, port_of(socket));
  }
  return result;
}

// Only one server answers, and it reports 40000 rather than the client's port, so there is nothing
// to compare and the type is unknown.
TEST(Discovery, FirstServerGivesThePublicEndpoint) {
  CraftedServer server1(maps_to_port(40000));
  const auto result = discover({server1.setting(), unresolvable, unresolvable});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->public_ip, "203.0.113.5");
  EXPECT_EQ(result->public_port, 40000);
  EXPECT_EQ(result->local_ip, "127.0.0.1");
  EXPECT_EQ(result->server_used, server1.setting());
  EXPECT_EQ(result->nat_type, "unknown");
}

// Each case starts fresh servers. The second one goes into either the second slot or its fallback
// slot, chosen by second_as_fallback.
TEST(Discovery, NatClassificationFromThePorts) {
  struct Case {
    const char* name;
    CraftedServer::Reply first;
    std::optional<CraftedServer::Reply> second;  // none: does not resolve
    bool second_as_fallback;
    const char* nat_type;
  };
  // Checks apply in order. An unchanged client port gives full_cone even when the second server
  // disagrees. Otherwise equal ports from both servers give restricted and different ports give
  // symmetric. No second answer gives unknown, and a fallback server counts like the second.
  const Case cases[] = {
      {"same port as the socket", maps_to_client_port(), std::nullopt, false, "full_cone"},
      {"same port, second server agrees elsewhere", maps_to_client_port(), maps_to_port(1), false, "full_cone"},
      {"both servers see one port", maps_to_port(40000), maps_to_port(40000), false, "restricted"},
      {"servers see different ports", maps_to_port(40000), maps_to_port(40002), false, "symmetric"},
      {"second server does not resolve", maps_to_port(40000), std::nullopt, false, "unknown"},
      {"fallback answers", maps_to_port(40000), maps_to_port(40000), true, "restricted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CraftedServer server1(c.first);
    std::optional<CraftedServer> server2;
    if (c.second) server2.emplace(*c.second);
    StunSettings settings{server1.setting(), unresolvable, unresolvable};
    if (server2) {
      (c.second_as_fallback ? settings.stun_server_2_fallback : settings.stun_server_2) = server2->setting();
    }
    const auto result = discover(settings);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->nat_type, c.nat_type);
  }
}

// An error response from the second server does not fail discovery. The first mapping is kept and
// the type is unknown.
TEST(Discovery, SecondServerThatFailsGivesUnknown) {
  CraftedServer server1(maps_to_port(40000));
  CraftedServer server2([](const TransactionId& id, const SocketAddressV4&) {
    return Datagrams{Response(id, 0x0111).bytes};
  });
  const auto result = discover({server1.setting(), server2.setting(), unresolvable});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->nat_type, "unknown");
  EXPECT_EQ(result->public_port, 40000);
}

// Each reply here must make the first query fail, and fail fast, well before the 3000 ms read
// timeout.
TEST(Discovery, RepliesThatFailTheFirstQuery) {
  UdpSocket elsewhere = bind_loopback({127, 0, 0, 2});
  struct Case {
    const char* name;
    CraftedServer::Reply reply;
    const UdpSocket* sender;
  };
  const Case cases[] = {
      {"ipv6 only",
       [](const TransactionId& id, const SocketAddressV4&) { return Datagrams{Response(id).xor_mapped_v6().bytes}; },
       nullptr},
      {"error response",
       [](const TransactionId& id, const SocketAddressV4&) {
         return Datagrams{Response(id, 0x0111).xor_mapped(public_ip, 1).bytes};
       },
       nullptr},
      {"attribute past the datagram",
       [](const TransactionId& id, const SocketAddressV4&) {
         auto bytes = Response(id).xor_mapped(public_ip, 1).bytes;
         // Dropping the last two bytes leaves the attribute's declared length reaching past the
         // end of the datagram.
         bytes.erase(bytes.end() - 2, bytes.end());
         return Datagrams{bytes};
       },
       nullptr},
      {"longer than 512 bytes",
       [](const TransactionId& id, const SocketAddressV4&) {
         // The extra 600-byte attribute pushes the datagram past 512 bytes.
         return Datagrams{Response(id).xor_mapped(public_ip, 1).attribute(0x8022, std::vector<std::uint8_t>(600, 1)).bytes};
       },
       nullptr},
      {"another transaction",
       [](const TransactionId& id, const SocketAddressV4&) {
         TransactionId other = id;
         // Flipping one bit gives a transaction id the client never sent.
         other[0] ^= 1;
         return Datagrams{Response(other).xor_mapped(public_ip, 1).bytes};
       },
       nullptr},
      {"from another address, even with the right answer behind it", maps_to_port(40000), &elsewhere},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<CraftedServer> server;
    if (c.sender) {
      // The wrong source first, then the real answer from the server itself.
      server.emplace([&, reply = c.reply](const TransactionId& id, const SocketAddressV4& client) {
        (void)elsewhere.send_to(reply(id, client)[0], client);
        // The same datagrams again, now from the server's own socket. The query still fails, so
        // the wrong-source datagram ends it instead of being skipped.
        return reply(id, client);
      });
    } else {
      server.emplace(c.reply);
    }
    const auto started = std::chrono::steady_clock::now();
    const auto result = discover({server->setting(), unresolvable, unresolvable});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "STUN query 1 failed");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);  // failed on the reply, not the time-out
  }
}

TEST(Discovery, ReplyFromTheServersAddressButAnotherPortIsAccepted) {
  UdpSocket other_port = bind_loopback();
  CraftedServer server(maps_to_port(40000), &other_port);
  const auto result = discover({server.setting(), unresolvable, unresolvable});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->public_port, 40000);
}

TEST(Discovery, SilentOrUnresolvableFirstServer) {
  // A bound socket that never reads or answers, so the query can end only by timing out.
  UdpSocket silent = bind_loopback();
  const auto started = std::chrono::steady_clock::now();
  const auto timed_out = discover({"127.0.0.1:" + std::to_string(port_of(silent)), unresolvable, unresolvable});
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), "STUN query 1 failed");
  // At least 2900 ms, close to the 3000 ms read timeout, shows the client waited the timeout out.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2900ms);

  // An unresolvable name, a missing port, an IPv6 literal and a port above 65535 all give the
  // resolve error for server 1.
  for (const char* setting : {unresolvable, "127.0.0.1", "[::1]:3478", "127.0.0.1:99999"}) {
    const auto result = discover({setting, unresolvable, unresolvable});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Cannot resolve STUN server 1") << setting;
  }
}

// On loopback there is no NAT, so the public endpoint equals the local one and classifies as
// full_cone.
TEST(RunStunTest, AgainstCoturn) {
  Coturn server1, server2;
  const auto result = run_stun_test({server1.setting(), server2.setting(), unresolvable});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->public_ip, "127.0.0.1");
  EXPECT_EQ(result->public_port, result->local_port);
  EXPECT_EQ(result->nat_type, "full_cone");
  EXPECT_EQ(result->local_ip, "127.0.0.1");
  ASSERT_FALSE(result->local_ips.empty());
  EXPECT_EQ(result->local_ips.front(), "127.0.0.1");  // not an adapter address: listed first
  for (std::size_t i = 1; i < result->local_ips.size(); ++i) {
    // Every entry after the first must be a non-loopback address.
    EXPECT_NE(result->local_ips[i].rfind("127.", 0), 0U) << result->local_ips[i];
  }
}

// Two concurrent runs against one server both succeed. Their distinct local ports show each run
// used its own socket.
TEST(RunStunTest, TwoAtOnceAnswerIndependently) {
  Coturn server;
  std::expected<audio_engine::StunResult, std::string> a, b;
  std::thread first([&] { a = run_stun_test({server.setting(), unresolvable, unresolvable}); });
  std::thread second([&] { b = run_stun_test({server.setting(), unresolvable, unresolvable}); });
  first.join();
  second.join();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->local_port, b->local_port);
}

// If port1 equals local the result is full_cone, whatever port2 is. Otherwise a port2 equal to
// port1 gives restricted, and any other port2, even one equal to local, gives symmetric. A missing
// port2 gives unknown.
TEST(ClassifyNat, FirstMatchWins) {
  struct Case {
    std::uint16_t local, port1;
    std::optional<std::uint16_t> port2;
    const char* type;
  };
  const Case cases[] = {
      {5000, 5000, std::nullopt, "full_cone"}, {5000, 5000, 6000, "full_cone"}, {5000, 6000, 6000, "restricted"},
      {5000, 6000, 6001, "symmetric"},         {5000, 6000, 5000, "symmetric"}, {5000, 6000, std::nullopt, "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_nat(c.local, c.port1, c.port2), c.type);
}

TEST(LocalIps, FilteredInOrderWithTheSourceAddressFirstWhenMissing) {
  using Ips = std::vector<InterfaceAddress>;
  struct Case {
    std::string local_ip;
    std::optional<Ips> interfaces;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"192.168.1.20",
       Ips{{{127, 0, 0, 1}, true},
           {{192, 168, 1, 20}, false},
           {{169, 254, 3, 4}, false},
           {{0, 0, 0, 0}, false},
           {{10, 8, 0, 2}, false},
           {{192, 168, 1, 20}, false},
           {{127, 0, 1, 1}, false}},
       {"192.168.1.20", "10.8.0.2"}},
      {"10.99.0.1", Ips{{{192, 168, 1, 20}, false}}, {"10.99.0.1", "192.168.1.20"}},  // a tunnel
      {"192.168.1.20", std::nullopt, {"192.168.1.20"}},                                // no adapter list
      {"169.254.9.9", Ips{{{169, 254, 9, 9}, false}}, {"169.254.9.9"}},
  };
  for (const auto& c : cases) EXPECT_EQ(collect_local_ips(c.local_ip, c.interfaces), c.expected);
}

}  // namespace
}  // namespace ruvane::stun
