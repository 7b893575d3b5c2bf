#pragma once
// The STUN client: learns a UDP socket's public endpoint from the first
// server, the NAT type from the answers of two servers, and the machine's
// local IPv4 addresses. Synchronous: it blocks the calling thread for the
// name look-ups and up to two 3-second reads. Stores nothing between calls.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio_engine/stun_result.hpp"
#include "net_audio/udp_socket.hpp"
#include "stun/host_addresses.hpp"
#include "stun/stun_settings.hpp"

namespace ruvane::stun {

// Queries the servers from `socket` (bound, IPv4, owned and kept by the
// caller; no other thread may read it meanwhile). Leaves the socket open
// with a 3-second read time-out. Errors: "Cannot resolve STUN server 1",
// "STUN query 1 failed", or the system's error text. Any thread; blocking.
std::expected<audio_engine::StunResult, std::string> discover_public_endpoint(const net_audio::UdpSocket& socket,
                                                                              const StunSettings& settings);

// The network check: discovery on a throw-away socket bound to 0.0.0.0:0,
// closed whatever the outcome. Fails with "Bind failed: {}" when it cannot
// bind, otherwise as discovery. Any thread; blocking.
std::expected<audio_engine::StunResult, std::string> run_stun_test(const StunSettings& settings);

// One Binding transaction: sends one request, reads one datagram. Absent on
// any failure, including a reply from another IP address than the server's.
std::optional<net_audio::SocketAddressV4> stun_binding_request(const net_audio::UdpSocket& socket,
                                                               const net_audio::SocketAddressV4& server);

// The first IPv4 address of the setting's host and port.
std::optional<net_audio::SocketAddressV4> resolve_stun_server(std::string_view setting);

// "full_cone", "restricted", "symmetric" or "unknown", from the ports alone.
std::string classify_nat(std::uint16_t local_port, std::uint16_t port1, std::optional<std::uint16_t> port2);

// The local address list: the interfaces' IPv4 addresses in order, without
// loopback, 0.0.0.0, 169.254.0.0/16 and repeats, with `local_ip` put first
// when it is not among them.
std::vector<std::string> collect_local_ips(const std::string& local_ip,
                                           const std::optional<std::vector<InterfaceAddress>>& interfaces);

}  // namespace ruvane::stun
