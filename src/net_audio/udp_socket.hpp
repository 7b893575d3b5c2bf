#pragma once
// An owned IPv4 UDP socket and the few operations the peer session and the
// STUN client need. The interface says nothing about the platform; the
// implementation (udp_socket.cpp) is the POSIX one, where duplication is
// dup() and read time-outs are SO_RCVTIMEO.
//
// One socket may be open under several handles (duplicates): they send from
// and receive on the same local port, and closing one leaves the others
// working. A handle is used by one thread at a time; distinct handles of
// the same socket may be used by distinct threads at once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>

#include "common/os_error.hpp"
#include "net_audio/socket_address.hpp"

namespace ruvane::net_audio {

// One received datagram: its length and where it came from.
struct ReceivedDatagram {
  std::size_t length = 0;
  SocketAddressV4 source;
};

// Why a receive gave no datagram.
struct ReceiveError {
  bool timed_out = false;  // the read time-out passed, or the call would block
  OsError error;
};

class UdpSocket {
 public:
  UdpSocket() noexcept = default;
  explicit UdpSocket(int fd) noexcept : fd_(fd) {}
  UdpSocket(UdpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UdpSocket& operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  ~UdpSocket() { close(); }

  // A new socket bound to `local` (0.0.0.0 with port 0: any free port), with
  // no socket options.
  static std::expected<UdpSocket, OsError> bind(const SocketAddressV4& local);

  bool is_open() const noexcept { return fd_ >= 0; }
  int native_handle() const noexcept { return fd_; }

  // Closes this handle now; later calls do nothing.
  void close() noexcept;

  // Another handle on the same socket.
  std::expected<UdpSocket, OsError> duplicate() const;

  // Read time-out for receive_from; none: wait for ever.
  std::expected<void, OsError> set_read_timeout(std::optional<std::chrono::milliseconds> timeout) const;
  // The socket's current read time-out (none: no time-out).
  std::expected<std::optional<std::chrono::milliseconds>, OsError> read_timeout() const;

  // Blocking mode for sends and receives.
  std::expected<void, OsError> set_blocking() const;

  // Marks the socket's traffic as voice: DSCP EF in the IP header and the
  // matching socket priority.
  std::expected<void, OsError> mark_as_voice() const;

  std::expected<SocketAddressV4, OsError> local_address() const;

  // Fixes the destination (a UDP connect sends nothing), which makes the
  // system choose the source address towards it.
  std::expected<void, OsError> connect(const SocketAddressV4& remote) const;

  // Sends one datagram; the bytes sent.
  std::expected<std::size_t, OsError> send_to(std::span<const std::uint8_t> datagram,
                                              const SocketAddressV4& destination) const;

  // Receives one datagram into `buffer`. A datagram larger than the buffer
  // is consumed and reported as an error (EMSGSIZE), never truncated.
  std::expected<ReceivedDatagram, ReceiveError> receive_from(std::span<std::uint8_t> buffer) const;

 private:
  int fd_ = -1;
};

}  // namespace ruvane::net_audio
