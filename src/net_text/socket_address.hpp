#pragma once
// Socket addresses and their text form, as the signaling messages, the
// session view and the endpoint arguments of the commands carry them:
//
//   IPv4  a.b.c.d:port                 192.168.1.20:50000
//   IPv6  [address]:port               [2001:db8::1]:50000
//         [address%scope]:port         [fe80::1%3]:50000
//
// Written: decimal IPv4 parts and port without leading zeros; the IPv6
// address in the canonical form of RFC 5952 (lower-case groups without
// leading zeros, the longest run of two or more zero groups, the first of
// equal runs, as "::", an IPv4-mapped address as ::ffff:a.b.c.d); the scope
// id only when it is not 0.
//
// Read: the same two forms. IPv4 parts 0..255 without leading zeros; a port
// 0..65535 that may have leading zeros; an IPv6 address in any RFC 4291 form
// ("::" compression, an embedded dotted IPv4 tail), optionally with a
// decimal scope id. Nothing else: no host names, no missing port, no blanks.
//
// Pure values and functions; any thread; not real-time safe (they allocate).

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ruvane::net_text {

struct Ipv4SocketAddress {
  std::array<std::uint8_t, 4> ip{};  // a.b.c.d in order
  std::uint16_t port = 0;

  friend auto operator<=>(const Ipv4SocketAddress&, const Ipv4SocketAddress&) = default;
};

struct Ipv6SocketAddress {
  std::array<std::uint8_t, 16> ip{};  // network byte order
  std::uint16_t port = 0;
  std::uint32_t flow_info = 0;  // the text form carries none: 0 when read
  std::uint32_t scope_id = 0;

  friend auto operator<=>(const Ipv6SocketAddress&, const Ipv6SocketAddress&) = default;
};

using SocketAddress = std::variant<Ipv4SocketAddress, Ipv6SocketAddress>;

// The error text of every text that is no socket address.
inline constexpr std::string_view invalid_socket_address_syntax = "invalid socket address syntax";

// Reads the text form; fails with "invalid socket address syntax".
std::expected<SocketAddress, std::string> parse_socket_address(std::string_view text);

// The text form of a socket address.
std::string to_string(const SocketAddress& address);
std::string to_string(const Ipv4SocketAddress& address);
std::string to_string(const Ipv6SocketAddress& address);

// The bare addresses, by the same rules (no port, no brackets, no scope).
std::optional<std::array<std::uint8_t, 4>> parse_ipv4_address(std::string_view text);
std::optional<std::array<std::uint8_t, 16>> parse_ipv6_address(std::string_view text);
std::string format_ipv4_address(const std::array<std::uint8_t, 4>& ip);
std::string format_ipv6_address(const std::array<std::uint8_t, 16>& ip);

std::uint16_t port_of(const SocketAddress& address) noexcept;

}  // namespace ruvane::net_text
