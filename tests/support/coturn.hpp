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
#include "support/netns.hpp"
#include "stun/stun_client.hpp"

namespace ruvane::net_audio::testing {

class Coturn {
 public:
  // On a free loopback port of this namespace.
  Coturn() : ip_("127.0.0.1") {
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = free_port();
      if (start()) return;
      stop();
    }
    throw std::runtime_error("coturn did not start");
  }

  // On `listen_ip`:`port` inside a network namespace.
  Coturn(const NetworkNamespace& ns, std::string listen_ip, std::uint16_t port)
      : ip_(std::move(listen_ip)), port_(port), ns_(&ns) {
    if (!start()) {
      stop();
      throw std::runtime_error("coturn did not start in " + ns.name());
    }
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
      // `ip netns exec` enters the namespace and then execs the server itself.
      if (ns_ != nullptr) {
        execlp("ip", "ip", "netns", "exec", ns_->name().c_str(), "turnserver", "-n", "--stun-only", "--no-cli",
               "--no-tls", "--no-dtls", "-L", ip_.c_str(), "-p", port_text.c_str(), "--log-file=stdout",
               "--no-software-attribute", static_cast<char*>(nullptr));
        _exit(127);
      }
      execlp("turnserver", "turnserver", "-n", "--stun-only", "--no-cli", "--no-tls", "--no-dtls", "-L",
             ip_.c_str(), "-p", port_text.c_str(), "--log-file=stdout", "--no-software-attribute",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ < 0) return false;
    bool ready = false;
    if (ns_ != nullptr) {
      ns_->run([&] { ready = answers(); });
    } else {
      ready = answers();
    }
    return ready;
  }

  // Ready once it answers a Binding request.
  bool answers() {
    const auto server = stun::resolve_stun_server(setting());
    auto client = UdpSocket::bind(SocketAddressV4{});
    (void)client->set_read_timeout(std::chrono::milliseconds(200));
    for (int i = 0; i < 50; ++i) {
      if (stun::stun_binding_request(*client, *server)) return true;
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
  const NetworkNamespace* ns_ = nullptr;
  pid_t pid_ = -1;
};

}  // namespace ruvane::net_audio::testing
