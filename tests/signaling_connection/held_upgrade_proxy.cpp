/*
 * A loopback TCP proxy for tests. It accepts one client, records every byte that client sends, and
 * holds those bytes until `release()`. It then connects to the upstream port, forwards what it
 * held and relays traffic both ways. One background thread runs `serve()`. The public methods
 * share flags and recorded bytes with that thread under `mutex_`, wake its blocking poll through
 * the `wake_` pipe, and wait on `changed_` until the thread reports that the client connected or
 * closed.
 */
#include "held_upgrade_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace ruvane::testing {
namespace {

// Returns a loopback address with the port in network byte order. Port 0 lets the kernel choose
// one, which the constructor reads back.
sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Writes all of `size` bytes; false when the other side has gone.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL makes a send to a peer that has closed return an error instead of raising
    // SIGPIPE in the test process. A return of 0 also counts as failure, so the loop cannot spin.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// The listener binds to port 0 and `getsockname` reads back the port the kernel chose. `port_` is
// set before the serving thread starts, so callers can read it as soon as the constructor returns.
HeldUpgradeProxy::HeldUpgradeProxy(std::uint16_t upstream_port) : upstream_port_(upstream_port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 4) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe(wake_) != 0) {
    throw std::runtime_error("the proxy could not listen");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

// The flag is set under the lock before the pipe is written, so the poll, which has no timeout,
// wakes and sees it. The join comes before the descriptors it polls are closed.
HeldUpgradeProxy::~HeldUpgradeProxy() {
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

// Only sets the flag and wakes the thread. The upstream connect happens on the thread's next turn,
// and only once a client is connected.
void HeldUpgradeProxy::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  (void)::write(wake_[1], "x", 1);
}

// Returns false if no client has been accepted within `timeout`.
bool HeldUpgradeProxy::wait_for_client(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return client_connected_; });
}

bool HeldUpgradeProxy::wait_for_client_closed(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return client_closed_; });
}

std::string HeldUpgradeProxy::client_bytes() const {
  std::lock_guard lock(mutex_);
  return client_bytes_;
}

void HeldUpgradeProxy::record(const char* data, std::size_t size) {
  std::lock_guard lock(mutex_);
  client_bytes_.append(data, size);
}

void HeldUpgradeProxy::serve() {
  int client = -1;
  int upstream = -1;
  bool upstream_gone = false;
  std::string held;  // the client's bytes while the proxy holds them
  char buffer[16384];
  for (;;) {
    bool stopping = false;
    bool released = false;
    {
      std::lock_guard lock(mutex_);
      stopping = stopping_;
      released = released_;
    }
    if (stopping) break;
    // The upstream is opened at most once. It needs a release and a client, and it is never
    // reopened after the server has ended it.
    if (released && client >= 0 && upstream < 0 && !upstream_gone) {
      upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_in address = loopback(upstream_port_);
      // A failed connect, or a failed flush of the held bytes, ends the loop, and with it the
      // client connection.
      if (::connect(upstream, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
          !write_all(upstream, held.data(), held.size())) {
        break;
      }
      held.clear();
    }

    // Until a client exists, slot 1 watches the listener. Passing a count of 2 leaves out the
    // upstream slot while it is still −1.
    pollfd fds[3] = {{wake_[0], POLLIN, 0}, {client >= 0 ? client : listener_, POLLIN, 0}, {upstream, POLLIN, 0}};
    if (::poll(fds, upstream >= 0 ? 3 : 2, -1) < 0) break;
    if (fds[0].revents != 0) {
      char ignored[64];
      (void)::read(wake_[0], ignored, sizeof ignored);
    }
    // Only one client is ever accepted. After that, slot 1 watches the client and the listener is
    // not polled again.
    if (client < 0) {
      if (fds[1].revents != 0) {
        client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard lock(mutex_);
        // A failed accept leaves `client` at −1, so the next turn polls the listener again.
        client_connected_ = client >= 0;
        changed_.notify_all();
      }
      continue;
    }
    if (fds[1].revents != 0) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      // A return of 0 means the client closed, and an error is treated the same way. Either one
      // ends the loop.
      if (n <= 0) {
        std::lock_guard lock(mutex_);
        client_closed_ = true;
        changed_.notify_all();
        break;
      }
      // Recorded before deciding where the bytes go, so `client_bytes()` shows everything the
      // client sent, including bytes after the upstream is gone.
      record(buffer, static_cast<std::size_t>(n));
      if (upstream_gone) {
        // Nothing to pass it to.
      } else if (upstream >= 0) {
        if (!write_all(upstream, buffer, static_cast<std::size_t>(n))) break;
      } else {
        held.append(buffer, static_cast<std::size_t>(n));
      }
    }
    if (upstream >= 0 && fds[2].revents != 0) {
      const ssize_t n = ::recv(upstream, buffer, sizeof buffer, 0);
      if (n <= 0 || !write_all(client, buffer, static_cast<std::size_t>(n))) {
        // The server ended the connection: so does the proxy, towards the client.
        ::shutdown(client, SHUT_WR);
        ::close(upstream);
        upstream = -1;
        upstream_gone = true;  // the client is still watched until it closes
      }
    }
  }
  // Only the connections are closed here. The listener and the pipe belong to the destructor.
  if (client >= 0) ::close(client);
  if (upstream >= 0) ::close(upstream);
}

}  // namespace ruvane::testing
