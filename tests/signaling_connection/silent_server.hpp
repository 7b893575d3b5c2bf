#pragma once
// A TCP server on loopback that takes one client and never answers it: a
// WebSocket upgrade sent to it waits for ever, until the client gives up.
// Everything the client sends is recorded.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace ruvane::testing {

class SilentServer {
 public:
  // Listens on 127.0.0.1, on a free port.
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  std::uint16_t port() const noexcept { return port_; }

  // Waits until the client has connected / has closed its side. False after
  // the timeout. Any thread.
  bool wait_for_client(std::chrono::milliseconds timeout) const;
  bool wait_for_client_closed(std::chrono::milliseconds timeout) const;

  // Everything the client sent so far. Any thread.
  std::string client_bytes() const;

 private:
  void serve();  // server thread: one client

  std::uint16_t port_ = 0;
  int listener_ = -1;
  int wake_[2] = {-1, -1};  // a byte here wakes the server thread to stop
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool client_connected_ = false;
  bool client_closed_ = false;
  bool stopping_ = false;
  std::string client_bytes_;
  std::thread thread_;
};

}  // namespace ruvane::testing
