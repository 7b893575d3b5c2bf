// The POSIX implementation of UdpSocket.
#include "net_audio/udp_socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ruvane::net_audio {
namespace {

// DSCP Expedited Forwarding (46) in the upper six bits of the TOS byte, and
// the socket priority that Linux's default maps give interactive voice.
constexpr int voice_tos = 46 << 2;
constexpr int voice_priority = 6;

// errno is read here, right after the failing call, before another call can change it.
OsError last_error() { return OsError::from_code(errno); }

// The port is converted to network byte order, while the four address bytes are copied as they
// are, since they are already in order a.b.c.d.
sockaddr_in to_native(const SocketAddressV4& address) {
  sockaddr_in native{};
  native.sin_family = AF_INET;
  native.sin_port = htons(address.port);
  std::memcpy(&native.sin_addr.s_addr, address.ip.data(), 4);
  return native;
}

SocketAddressV4 from_native(const sockaddr_in& native) {
  SocketAddressV4 address;
  std::memcpy(address.ip.data(), &native.sin_addr.s_addr, 4);
  address.port = ntohs(native.sin_port);
  return address;
}

// The sockets API takes the generic address type; sockaddr_in is laid out
// to be read through it.
const sockaddr* as_generic(const sockaddr_in* native) { return reinterpret_cast<const sockaddr*>(native); }
sockaddr* as_generic(sockaddr_in* native) { return reinterpret_cast<sockaddr*>(native); }

}  // namespace

// SOCK_CLOEXEC keeps the descriptor from being inherited across exec.
std::expected<UdpSocket, OsError> UdpSocket::bind(const SocketAddressV4& local) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(last_error());
  UdpSocket socket(fd);
  const sockaddr_in native = to_native(local);
  if (::bind(fd, as_generic(&native), sizeof native) != 0) return std::unexpected(last_error());
  return socket;
}

void UdpSocket::close() noexcept {
  // fd_ becomes -1 before the descriptor is closed, so a second close does nothing.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::expected<UdpSocket, OsError> UdpSocket::duplicate() const {
  // The new descriptor refers to the same socket, so socket options and file status flags set
  // through one handle apply to the other.
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(last_error());
  return UdpSocket(fd);
}

// No timeout leaves the timeval zeroed, which the kernel reads as blocking without limit; 1500 ms
// becomes 1 s and 500000 µs.
std::expected<void, OsError> UdpSocket::set_read_timeout(std::optional<std::chrono::milliseconds> timeout) const {
  timeval tv{};
  if (timeout) {
    const auto ms = timeout->count();
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  }
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<std::optional<std::chrono::milliseconds>, OsError> UdpSocket::read_timeout() const {
  timeval tv{};
  socklen_t length = sizeof tv;
  if (::getsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, &length) != 0) return std::unexpected(last_error());
  // A zero timeval means no timeout; any part below a millisecond is truncated.
  if (tv.tv_sec == 0 && tv.tv_usec == 0) return std::nullopt;
  return std::chrono::milliseconds(tv.tv_sec * 1000 + tv.tv_usec / 1000);
}

std::expected<void, OsError> UdpSocket::set_blocking() const {
  const int flags = ::fcntl(fd_, F_GETFL);
  // Only O_NONBLOCK is cleared, and the other flags are kept; a failure of either fcntl call is
  // reported.
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, OsError> UdpSocket::mark_as_voice() const {
  // If setting the TOS fails, the priority is not attempted.
  if (::setsockopt(fd_, IPPROTO_IP, IP_TOS, &voice_tos, sizeof voice_tos) != 0) {
    return std::unexpected(last_error());
  }
  if (::setsockopt(fd_, SOL_SOCKET, SO_PRIORITY, &voice_priority, sizeof voice_priority) != 0) {
    return std::unexpected(last_error());
  }
  return {};
}

std::expected<SocketAddressV4, OsError> UdpSocket::local_address() const {
  sockaddr_in native{};
  socklen_t length = sizeof native;
  // Reports the address actually bound, including a port the kernel chose when binding to port 0.
  if (::getsockname(fd_, as_generic(&native), &length) != 0) return std::unexpected(last_error());
  return from_native(native);
}

std::expected<void, OsError> UdpSocket::connect(const SocketAddressV4& remote) const {
  const sockaddr_in native = to_native(remote);
  // On a UDP socket this sets the default destination and limits reception to datagrams from that
  // address.
  if (::connect(fd_, as_generic(&native), sizeof native) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<std::size_t, OsError> UdpSocket::send_to(std::span<const std::uint8_t> datagram,
                                                      const SocketAddressV4& destination) const {
  const sockaddr_in native = to_native(destination);
  // MSG_NOSIGNAL makes a failed send return an error instead of raising SIGPIPE.
  const ssize_t sent = ::sendto(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL, as_generic(&native),
                                sizeof native);
  if (sent < 0) return std::unexpected(last_error());
  return static_cast<std::size_t>(sent);
}

std::expected<ReceivedDatagram, ReceiveError> UdpSocket::receive_from(std::span<std::uint8_t> buffer) const {
  sockaddr_in native{};
  socklen_t length = sizeof native;
  // MSG_TRUNC makes the call report the datagram's real length, so an
  // oversized one is told apart from one that fills the buffer exactly.
  const ssize_t received = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_TRUNC, as_generic(&native), &length);
  if (received < 0) {
    const int code = errno;
    // EAGAIN and EWOULDBLOCK are what an expired SO_RCVTIMEO returns, so the receiver loop skips
    // them without counting them as errors.
    return std::unexpected(ReceiveError{code == EAGAIN || code == EWOULDBLOCK, OsError::from_code(code)});
  }
  // With MSG_TRUNC, a length larger than the buffer means the datagram was cut short; it is
  // reported as EMSGSIZE, which the receiver counts as an error.
  if (static_cast<std::size_t>(received) > buffer.size()) {
    return std::unexpected(ReceiveError{false, OsError::from_code(EMSGSIZE)});
  }
  return ReceivedDatagram{static_cast<std::size_t>(received), from_native(native)};
}

}  // namespace ruvane::net_audio
