/*
 * Finds the machine's public UDP endpoint. discover_public_endpoint resolves STUN server 1, learns
 * the local source address through a probe socket, and gathers the interface addresses. It then
 * asks server 1 for the mapped address over the caller's socket. Server 2, or its fallback, is
 * asked over the same socket, and the mapped ports together with the local port decide the NAT
 * type. run_stun_test binds a fresh socket for one run and closes it afterwards.
 */
#include "stun/stun_client.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <fmt/format.h>

#include "stun/stun_message.hpp"

namespace ruvane::stun {
namespace {

using net_audio::SocketAddressV4;
using net_audio::UdpSocket;

// Each receive waits at most 3 seconds, so a silent server fails its query after that time instead
// of blocking.
constexpr auto stun_read_timeout = std::chrono::seconds(3);
const SocketAddressV4 any_address{};  // 0.0.0.0:0

std::string dotted(const std::array<std::uint8_t, 4>& ip) {
  return fmt::format("{}.{}.{}.{}", ip[0], ip[1], ip[2], ip[3]);
}

// The source address the system picks towards `server`, through a second
// socket connected to it.
std::expected<std::string, std::string> source_address_towards(const SocketAddressV4& server) {
  // Connecting a UDP socket sends nothing; it only makes the system choose a route, whose source
  // address local_address then reports.
  auto probe = UdpSocket::bind(any_address);
  if (!probe) return std::unexpected(probe.error().to_string());
  if (auto connected = probe->connect(server); !connected) return std::unexpected(connected.error().to_string());
  auto local = probe->local_address();
  if (!local) return std::unexpected(local.error().to_string());
  return local->ip_string();
}

}  // namespace

std::optional<SocketAddressV4> resolve_stun_server(std::string_view setting) { return resolve_ipv4(setting); }

// Sends one request and reads one datagram. A reply from any other IP gives no result without
// waiting further; the request's id goes to the parser with the reply.
std::optional<SocketAddressV4> stun_binding_request(const UdpSocket& socket, const SocketAddressV4& server) {
  TransactionId id{};
  fill_transaction_id(id);
  const auto request = binding_request_bytes(id);
  if (!socket.send_to(request, server)) return std::nullopt;

  std::array<std::uint8_t, response_buffer_bytes> buffer{};
  const auto received = socket.receive_from(buffer);
  if (!received) return std::nullopt;
  if (received->source.ip != server.ip) return std::nullopt;  // the port is not compared
  return parse_binding_response(std::span(buffer.data(), received->length), id);
}

// Suppose the local port is 50000. Mapped port 50000 gives full_cone. Ports 61000 and 61000 give
// restricted, 61000 and 62000 give symmetric, and 61000 with no second answer gives unknown.
std::string classify_nat(std::uint16_t local_port, std::uint16_t port1, std::optional<std::uint16_t> port2) {
  if (port1 == local_port) return "full_cone";
  if (port2 && *port2 == port1) return "restricted";
  if (port2) return "symmetric";
  return "unknown";
}

std::vector<std::string> collect_local_ips(const std::string& local_ip,
                                           const std::optional<std::vector<InterfaceAddress>>& interfaces) {
  std::vector<std::string> ips;
  // An unreadable interface list is treated as empty.
  for (const auto& address : interfaces.value_or(std::vector<InterfaceAddress>{})) {
    const auto& ip = address.ip;
    const bool unspecified = ip == std::array<std::uint8_t, 4>{};
    const bool link_local = ip[0] == 169 && ip[1] == 254;
    if (address.loopback || ip[0] == 127 || unspecified || link_local) continue;
    std::string text = dotted(ip);
    if (std::find(ips.begin(), ips.end(), text) == ips.end()) ips.push_back(std::move(text));
  }
  // The routed source address goes first when it is missing; if it is already listed, it keeps its
  // place.
  if (std::find(ips.begin(), ips.end(), local_ip) == ips.end()) ips.insert(ips.begin(), local_ip);
  return ips;
}

std::expected<audio_engine::StunResult, std::string> discover_public_endpoint(const UdpSocket& socket,
                                                                              const StunSettings& settings) {
  (void)socket.set_read_timeout(stun_read_timeout);  // a failure is ignored

  const auto local = socket.local_address();
  if (!local) return std::unexpected(local.error().to_string());

  // Server 1 is required. Without it the run fails before any query is sent.
  const auto server1 = resolve_stun_server(settings.stun_server_1);
  if (!server1) return std::unexpected(std::string("Cannot resolve STUN server 1"));

  auto local_ip = source_address_towards(*server1);
  if (!local_ip) return std::unexpected(std::move(local_ip.error()));

  std::vector<std::string> local_ips = collect_local_ips(*local_ip, interface_ipv4_addresses());

  const auto mapped1 = stun_binding_request(socket, *server1);
  if (!mapped1) return std::unexpected(std::string("STUN query 1 failed"));

  std::optional<std::uint16_t> port2;
  auto server2 = resolve_stun_server(settings.stun_server_2);
  // The fallback is tried only when server 2 does not resolve, not when its query fails.
  if (!server2) server2 = resolve_stun_server(settings.stun_server_2_fallback);
  if (server2) {
    // A failed second query leaves port2 absent, so the type is unknown unless the first mapping
    // kept the local port.
    if (const auto mapped2 = stun_binding_request(socket, *server2)) port2 = mapped2->port;
  }

  // server_used is the setting text of server 1, not its resolved address.
  return audio_engine::StunResult{
      .public_ip = mapped1->ip_string(),
      .public_port = mapped1->port,
      .local_ip = std::move(*local_ip),
      .local_ips = std::move(local_ips),
      .local_port = local->port,
      .nat_type = classify_nat(local->port, mapped1->port, port2),
      .server_used = settings.stun_server_1,
  };
}

std::expected<audio_engine::StunResult, std::string> run_stun_test(const StunSettings& settings) {
  auto socket = UdpSocket::bind(any_address);
  if (!socket) return std::unexpected(fmt::format("Bind failed: {}", socket.error().to_string()));
  auto result = discover_public_endpoint(*socket, settings);
  // The socket is closed whatever the outcome.
  socket->close();
  return result;
}

}  // namespace ruvane::stun
