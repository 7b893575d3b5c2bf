#pragma once
// An IPv4 socket address, as the peer protocol uses it. (The text form of
// socket addresses in general, IPv6 included, is net_text's.)

#include <array>
#include <compare>
#include <cstdint>
#include <string>

namespace ruvane::net_audio {

struct SocketAddressV4 {
  std::array<std::uint8_t, 4> ip{};  // a.b.c.d in order
  std::uint16_t port = 0;

  // "a.b.c.d:port".
  std::string to_string() const;
  // "a.b.c.d".
  std::string ip_string() const;

  friend auto operator<=>(const SocketAddressV4&, const SocketAddressV4&) = default;
};

}  // namespace ruvane::net_audio
