#pragma once
// An owned UDP socket. Closing happens when the last owner lets go of it;
// the peer session closes its sockets explicitly on disconnect.

#include <utility>

namespace ruvane::net_audio {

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

  bool is_open() const noexcept { return fd_ >= 0; }
  int native_handle() const noexcept { return fd_; }

  // Closes the socket now; later calls do nothing. Any thread owning it.
  void close() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace ruvane::net_audio
