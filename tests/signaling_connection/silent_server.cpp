/*
 * Accepts one TCP client on a loopback port and only reads from it, never writing anything back,
 * keeping every byte it receives. The constructor binds to port 0, reads back the port chosen, and
 * starts serve on its own thread. serve polls a wake pipe together with the listener until a
 * client arrives, then the client until it closes. The flags and the bytes are guarded by mutex_
 * and announced on changed_, where the wait methods block; the destructor sets stopping_, writes
 * to the pipe to break the poll, and then joins.
 */
#include "silent_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace ruvane::testing {

SilentServer::SilentServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // address holds port 0, so the kernel picks a free port, which getsockname reads back.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 4) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe(wake_) != 0) {
    throw std::runtime_error("the silent server could not listen");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

SilentServer::~SilentServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  (void)::write(wake_[1], "x", 1);
  thread_.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

bool SilentServer::wait_for_client(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return client_connected_; });
}

bool SilentServer::wait_for_client_closed(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return client_closed_; });
}

std::string SilentServer::client_bytes() const {
  std::lock_guard lock(mutex_);
  return client_bytes_;
}

void SilentServer::serve() {
  int client = -1;
  char buffer[16384];
  for (;;) {
    // The second slot holds the listener until a client is accepted, and the client after that.
    pollfd fds[2] = {{wake_[0], POLLIN, 0}, {client >= 0 ? client : listener_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
    }
    if (fds[1].revents == 0) continue;
    if (client < 0) {
      client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      std::lock_guard lock(mutex_);
      // If accept fails, client_connected_ stays false and the listener is polled again.
      client_connected_ = client >= 0;
      changed_.notify_all();
      continue;
    }
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    std::lock_guard lock(mutex_);
    // 0 means the client closed its side; an error also ends the serving.
    if (n <= 0) {
      client_closed_ = true;
      changed_.notify_all();
      break;
    }
    client_bytes_.append(buffer, static_cast<std::size_t>(n));
  }
  if (client >= 0) ::close(client);
}

}  // namespace ruvane::testing
