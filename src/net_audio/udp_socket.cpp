#include "net_audio/udp_socket.hpp"

#include <unistd.h>

namespace ruvane::net_audio {

void UdpSocket::close() noexcept {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

}  // namespace ruvane::net_audio
