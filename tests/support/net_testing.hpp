#pragma once
// Helpers for the network tests: loopback sockets, timed receives and
// waiting for a condition with a generous time-out.

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/time.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "net_audio/udp_socket.hpp"

namespace ruvane::net_audio::testing {

using namespace std::chrono_literals;

inline constexpr SocketAddressV4 loopback(std::uint16_t port) { return SocketAddressV4{{127, 0, 0, 1}, port}; }

// A socket bound to 127.0.0.1 on a free port.
inline UdpSocket bind_loopback(std::array<std::uint8_t, 4> ip = {127, 0, 0, 1}) {
  auto socket = UdpSocket::bind(SocketAddressV4{ip, 0});
  if (!socket) throw std::runtime_error(socket.error().to_string());
  return std::move(*socket);
}

inline std::uint16_t port_of(const UdpSocket& socket) { return socket.local_address().value().port; }

struct Received {
  std::vector<std::uint8_t> bytes;
  SocketAddressV4 source;
  // When the datagram reached the socket, by the kernel's stamp: how late
  // the test got round to reading it does not move it.
  std::chrono::system_clock::time_point arrived;
};

// One datagram, or none when nothing arrives within `timeout`.
inline std::optional<Received> receive(const UdpSocket& socket, std::chrono::milliseconds timeout = 5000ms) {
  (void)socket.set_read_timeout(timeout);
  std::vector<std::uint8_t> buffer(4096);
  auto got = socket.receive_from(buffer);
  if (!got) return std::nullopt;
  buffer.resize(got->length);
  timeval stamp{};
  auto arrived = std::chrono::system_clock::now();
  if (::ioctl(socket.native_handle(), SIOCGSTAMP, &stamp) == 0) {
    arrived = std::chrono::system_clock::time_point(std::chrono::seconds(stamp.tv_sec) +
                                                    std::chrono::microseconds(stamp.tv_usec));
  }
  return Received{std::move(buffer), got->source, arrived};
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
