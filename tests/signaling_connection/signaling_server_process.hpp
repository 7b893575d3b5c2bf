#pragma once
// The development signaling server (tools/devservices/signaling-server.mjs)
// as a child process for tests: started on a free port, driven through its
// standard input, its events read from its standard output.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ruvane::testing {

struct ServerEvent {
  std::string event;  // "connection", "frame", "ping", "close"
  int connection = 0;
  std::string text;   // the frame's text
};

class SignalingServerProcess {
 public:
  // With TLS when both files are given.
  explicit SignalingServerProcess(const std::string& tls_cert = {}, const std::string& tls_key = {});
  ~SignalingServerProcess();
  SignalingServerProcess(const SignalingServerProcess&) = delete;
  SignalingServerProcess& operator=(const SignalingServerProcess&) = delete;

  std::uint16_t port() const noexcept { return port_; }

  // Scripted actions on connection N (numbered from 1 in arrival order).
  void send(int connection, const std::string& text);
  void close(int connection);
  void terminate(int connection);

  // Everything the server reported so far.
  std::vector<ServerEvent> events() const;
  // The texts of the frames received on a connection, in order.
  std::vector<std::string> frames(int connection) const;
  // Waits until connection N has brought at least `count` frames and
  // returns its frames: fewer than `count` only after `timeout`. The server
  // reports a frame on its own time, after the client that sent it may
  // already have moved on.
  std::vector<std::string> wait_for_frames(int connection, std::size_t count,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Waits until `done` holds for the events; false after `timeout`.
  bool wait_for(const std::function<bool(const std::vector<ServerEvent>&)>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  void read_events();
  void command(const std::string& json_line);

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<ServerEvent> events_;
  bool listening_ = false;
  bool ended_ = false;
  std::thread reader_;
};

// Whether `events` hold one of this kind ("frame", "close", ...) on
// connection N.
bool has_event(const std::vector<ServerEvent>& events, const std::string& kind, int connection);

// The script's path in the source tree.
std::string signaling_server_script();

}  // namespace ruvane::testing
