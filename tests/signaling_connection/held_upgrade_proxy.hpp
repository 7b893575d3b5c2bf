#pragma once
// A TCP proxy on loopback that holds each client's bytes until the test
// releases it, so that a server's answer to the WebSocket upgrade comes as
// late as the test wants. Everything the client sends is recorded.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace ruvane::testing {

class HeldUpgradeProxy {
 public:
  // Listens on 127.0.0.1 (a free port) in front of 127.0.0.1:`upstream_port`.
  explicit HeldUpgradeProxy(std::uint16_t upstream_port);
  ~HeldUpgradeProxy();
  HeldUpgradeProxy(const HeldUpgradeProxy&) = delete;
  HeldUpgradeProxy& operator=(const HeldUpgradeProxy&) = delete;

  std::uint16_t port() const noexcept { return port_; }

  // Lets the client through: its bytes so far go to the server, and from
  // then on both directions flow. Any thread.
  void release();

  // Waits until a client has connected / has closed its side. False after
  // the timeout. Any thread.
  bool wait_for_client(std::chrono::milliseconds timeout) const;
  bool wait_for_client_closed(std::chrono::milliseconds timeout) const;

  // Everything the client sent so far. Any thread.
  std::string client_bytes() const;

 private:
  void serve();  // proxy thread: one client
  void record(const char* data, std::size_t size);

  std::uint16_t upstream_port_;
  std::uint16_t port_ = 0;
  int listener_ = -1;
  int wake_[2] = {-1, -1};  // a byte here wakes the proxy thread (release, shutdown)
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool client_connected_ = false;
  bool client_closed_ = false;
  bool released_ = false;
  bool stopping_ = false;
  std::string client_bytes_;
  std::thread thread_;
};

}  // namespace ruvane::testing
