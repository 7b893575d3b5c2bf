#pragma once
// A coturn STUN-only server on a loopback port of its own, for as long as
// the object lives. Started and stopped by PID.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <stdexcept>
#include <string>

#include "support/net_testing.hpp"
#include "stun/stun_client.hpp"

namespace ruvane::net_audio::testing {

class Coturn {
 public:
  explicit Coturn(std::string listen_ip = "127.0.0.1") : ip_(std::move(listen_ip)) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = free_port();
      if (start()) return;
      stop();
    }
    throw std::runtime_error("coturn did not start");
  }
  ~Coturn() { stop(); }
  Coturn(const Coturn&) = delete;
  Coturn& operator=(const Coturn&) = delete;

  std::uint16_t port() const noexcept { return port_; }
  std::string setting() const { return ip_ + ":" + std::to_string(port_); }

 private:
  static std::uint16_t free_port() {
    // An even port with a free neighbour: coturn may take port + 1 as its
    // alternate port.
    for (int i = 0; i < 50; ++i) {
      UdpSocket probe = bind_loopback();
      const std::uint16_t port = port_of(probe);
      if (port % 2 == 0 && port < 65000) return port;
    }
    return 0;
  }

  bool start() {
    const std::string port_text = std::to_string(port_);
    pid_ = fork();
    if (pid_ == 0) {
      const int null_fd = ::open("/dev/null", O_WRONLY);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      execlp("turnserver", "turnserver", "-n", "--stun-only", "--no-cli", "--no-tls", "--no-dtls", "-L",
             ip_.c_str(), "-p", port_text.c_str(), "--log-file=stdout", "--no-software-attribute",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ < 0) return false;
    // Ready once it answers a Binding request.
    const auto server = stun::resolve_stun_server(setting());
    UdpSocket client = bind_loopback();
    (void)client.set_read_timeout(std::chrono::milliseconds(200));
    for (int i = 0; i < 50; ++i) {
      if (stun::stun_binding_request(client, *server)) return true;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
    }
    return false;
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(10000);
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

  std::string ip_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace ruvane::net_audio::testing
