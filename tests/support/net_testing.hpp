#pragma once
// Helpers for the network tests: loopback sockets, timed receives and
// waiting for a condition with a generous time-out.

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "net_audio/udp_socket.hpp"

namespace ruvane::net_audio::testing {

using namespace std::chrono_literals;

inline constexpr SocketAddressV4 loopback(std::uint16_t port) { return SocketAddressV4{{127, 0, 0, 1}, port}; }

// Has the kernel stamp every datagram as it reaches the socket, from now
// on (SO_TIMESTAMPNS). Best turned on right after bind: a datagram that
// arrived before is stamped with the time it is read.
inline void stamp_arrivals(const UdpSocket& socket) {
  const int on = 1;
  (void)::setsockopt(socket.native_handle(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
}

// A socket bound to 127.0.0.1 on a free port, its arrivals stamped.
inline UdpSocket bind_loopback(std::array<std::uint8_t, 4> ip = {127, 0, 0, 1}) {
  auto socket = UdpSocket::bind(SocketAddressV4{ip, 0});
  if (!socket) throw std::runtime_error(socket.error().to_string());
  stamp_arrivals(*socket);
  return std::move(*socket);
}

inline std::uint16_t port_of(const UdpSocket& socket) { return socket.local_address().value().port; }

struct Received {
  std::vector<std::uint8_t> bytes;
  SocketAddressV4 source;
  // When the datagram reached the socket, by the kernel's stamp (on sockets
  // whose arrivals are stamped): how late the test got round to reading it
  // does not move it. Otherwise the time it was read.
  std::chrono::system_clock::time_point arrived;
};

// One datagram, or none when nothing arrives within `timeout`.
inline std::optional<Received> receive(const UdpSocket& socket, std::chrono::milliseconds timeout = 5000ms) {
  (void)socket.set_read_timeout(timeout);
  std::vector<std::uint8_t> buffer(4096);
  sockaddr_in source{};
  iovec data{buffer.data(), buffer.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  msghdr message{};
  message.msg_name = &source;
  message.msg_namelen = sizeof source;
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t length = ::recvmsg(socket.native_handle(), &message, MSG_TRUNC);
  if (length < 0 || static_cast<std::size_t>(length) > buffer.size()) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(length));
  auto arrived = std::chrono::system_clock::now();
  for (cmsghdr* part = CMSG_FIRSTHDR(&message); part != nullptr; part = CMSG_NXTHDR(&message, part)) {
    if (part->cmsg_level == SOL_SOCKET && part->cmsg_type == SCM_TIMESTAMPNS) {
      timespec stamp{};
      std::memcpy(&stamp, CMSG_DATA(part), sizeof stamp);
      arrived = std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(stamp.tv_sec) +
                                                                          std::chrono::nanoseconds(stamp.tv_nsec)));
    }
  }
  const std::uint32_t ip = ntohl(source.sin_addr.s_addr);
  const SocketAddressV4 from{{static_cast<std::uint8_t>(ip >> 24), static_cast<std::uint8_t>(ip >> 16),
                              static_cast<std::uint8_t>(ip >> 8), static_cast<std::uint8_t>(ip)},
                             ntohs(source.sin_port)};
  return Received{std::move(buffer), from, arrived};
}

inline void send(const UdpSocket& socket, const std::vector<std::uint8_t>& bytes, const SocketAddressV4& to) {
  if (!socket.send_to(bytes, to)) throw std::runtime_error("send failed");
}

// Polls `condition` until it holds; false after `timeout`.
inline bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10000ms) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

}  // namespace ruvane::net_audio::testing
