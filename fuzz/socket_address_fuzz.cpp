// libFuzzer target: the socket-address text form, read and written back.
//
// - Whatever reads as a socket address is written to a text that reads as
//   the same address, and writing that again gives the same text.
// - The bare-address readers agree with the C library's inet_pton, which
//   reads the same forms: dotted IPv4 without leading zeros, and IPv6 in
//   any form of RFC 4291.
// - The written IPv6 form is the one inet_ntop writes (RFC 5952), except
//   for the deprecated IPv4-compatible addresses ::a.b.c.d, which this
//   writer keeps in hexadecimal groups.
#include <arpa/inet.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>

#include "net_text/socket_address.hpp"

namespace {

using namespace ruvane::net_text;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

void check_bare_addresses(const std::string& text) {
  std::array<std::uint8_t, 16> libc{};
  const auto v4 = parse_ipv4_address(text);
  const bool libc_v4 = inet_pton(AF_INET, text.c_str(), libc.data()) == 1;
  check(v4.has_value() == libc_v4);
  if (v4) check(std::memcmp(v4->data(), libc.data(), 4) == 0);

  const auto v6 = parse_ipv6_address(text);
  const bool libc_v6 = inet_pton(AF_INET6, text.c_str(), libc.data()) == 1;
  check(v6.has_value() == libc_v6);
  if (v6) check(*v6 == libc);
}

void check_ipv6_writing(const std::array<std::uint8_t, 16>& ip) {
  bool ipv4_compatible = ip[12] != 0 || ip[13] != 0;  // glibc's test: six zero groups, then a non-zero one
  for (std::size_t i = 0; i < 12; ++i) ipv4_compatible = ipv4_compatible && ip[i] == 0;
  if (ipv4_compatible) return;
  char libc[INET6_ADDRSTRLEN] = {};
  check(inet_ntop(AF_INET6, ip.data(), libc, sizeof libc) != nullptr);
  check(format_ipv6_address(ip) == libc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find('\0') == std::string::npos) check_bare_addresses(text);

  const auto address = parse_socket_address(text);
  if (!address) {
    check(address.error() == invalid_socket_address_syntax);
    return 0;
  }
  const std::string written = to_string(*address);
  const auto again = parse_socket_address(written);
  check(again.has_value() && *again == *address && to_string(*again) == written);
  if (const auto* v6 = std::get_if<Ipv6SocketAddress>(&*address)) {
    check(v6->flow_info == 0);
    check_ipv6_writing(v6->ip);
  }
  return 0;
}
