#pragma once
// Name resolution and the machine's own addresses, as the STUN client needs
// them. The interface is platform-neutral; host_addresses.cpp is the POSIX
// implementation (getaddrinfo, getifaddrs). Any thread; blocking.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "net_audio/socket_address.hpp"

namespace ruvane::stun {

// The first IPv4 address among those the system's resolver gives for the
// host and port of a "host:port" text; absent when the text has no port,
// resolution fails or yields only IPv6 addresses.
std::optional<net_audio::SocketAddressV4> resolve_ipv4(std::string_view host_and_port);

// One unicast address of a network interface, as the system lists them.
struct InterfaceAddress {
  std::array<std::uint8_t, 4> ip{};
  bool loopback = false;  // in 127.0.0.0/8
};

// The IPv4 unicast addresses of the machine's interfaces, in the system's
// order; absent when the list cannot be read.
std::optional<std::vector<InterfaceAddress>> interface_ipv4_addresses();

}  // namespace ruvane::stun
