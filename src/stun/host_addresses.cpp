// The POSIX implementation of the host address look-ups.
#include "stun/host_addresses.hpp"

#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <string>

namespace ruvane::stun {
namespace {

// Copies into a sockaddr_in instead of casting, so the caller must pass an AF_INET address. s_addr
// is in network order, so the bytes come out first octet first.
std::array<std::uint8_t, 4> ip_of(const sockaddr* address) {
  sockaddr_in v4{};
  std::memcpy(&v4, address, sizeof v4);
  std::array<std::uint8_t, 4> ip{};
  std::memcpy(ip.data(), &v4.sin_addr.s_addr, 4);
  return ip;
}

// The port is converted from network to host byte order.
std::uint16_t port_of(const sockaddr* address) {
  sockaddr_in v4{};
  std::memcpy(&v4, address, sizeof v4);
  return ntohs(v4.sin_port);
}

}  // namespace

// Splits at the last colon, e.g. "stun.example.org:3478". A text with no colon, or nothing after
// it, yields no address.
std::optional<net_audio::SocketAddressV4> resolve_ipv4(std::string_view host_and_port) {
  const std::size_t colon = host_and_port.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == host_and_port.size()) return std::nullopt;
  std::string host(host_and_port.substr(0, colon));
  // A bracketed IPv6 literal resolves only to IPv6.
  if (!host.empty() && host.front() == '[') return std::nullopt;
  const std::string port(host_and_port.substr(colon + 1));
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Only digits remain here, and at most five of them, so stoul neither throws nor overflows.
  // "70000" is rejected.
  if (port.size() > 5 || std::stoul(port) > 65535) return std::nullopt;

  addrinfo hints{};
  // The resolver is asked for any family, and only the first IPv4 entry in its order is used.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return std::nullopt;
  // The result list is freed on every return path.
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
      return net_audio::SocketAddressV4{ip_of(entry->ai_addr), port_of(entry->ai_addr)};
    }
  }
  return std::nullopt;
}

std::optional<std::vector<InterfaceAddress>> interface_ipv4_addresses() {
  ifaddrs* found = nullptr;
  if (::getifaddrs(&found) != 0) return std::nullopt;
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> list(found, &::freeifaddrs);
  std::vector<InterfaceAddress> addresses;
  for (const ifaddrs* entry = found; entry != nullptr; entry = entry->ifa_next) {
    // Entries without an address, and non-IPv4 entries, are skipped.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    InterfaceAddress address;
    address.ip = ip_of(entry->ifa_addr);
    // Loopback by the address (127.0.0.0/8), not by the interface: an
    // ordinary address that someone put on `lo` is still a local address.
    address.loopback = address.ip[0] == 127;
    addresses.push_back(address);
  }
  return addresses;
}

}  // namespace ruvane::stun
