#pragma once
// Network namespaces for the NAT tests: made with `ip netns`, deleted by
// the destructor. Code runs inside one on a thread of its own, since a
// thread's network namespace is its own and sockets keep the namespace they
// were made in. Needs root; `available()` tells whether the system allows it.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

namespace ruvane::net_audio::testing {

// Runs a shell command; true when it exits with 0.
inline bool shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

class NetworkNamespace {
 public:
  explicit NetworkNamespace(std::string name) : name_(std::move(name)) {
    shell("ip netns del " + name_);
    if (!shell("ip netns add " + name_)) throw std::runtime_error("ip netns add " + name_ + " failed");
    exec("ip link set lo up");
  }
  ~NetworkNamespace() { shell("ip netns del " + name_); }
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;

  const std::string& name() const noexcept { return name_; }

  // Runs a command inside; throws when it fails.
  void exec(const std::string& command) const {
    if (!shell("ip netns exec " + name_ + " " + command)) {
      throw std::runtime_error("in " + name_ + ": " + command + " failed");
    }
  }

  // Runs `work` on a thread that has entered this namespace, and waits.
  template <class Work>
  void run(Work&& work) const {
    std::exception_ptr failure;
    std::thread thread([&] {
      try {
        const int fd = ::open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) throw std::runtime_error("setns " + name_ + " failed");
        ::close(fd);
        work();
      } catch (...) {
        failure = std::current_exception();
      }
    });
    thread.join();
    if (failure) std::rethrow_exception(failure);
  }

  // Whether namespaces can be made here (root, and the system allows it).
  static bool available() {
    const std::string probe = "ruvane-probe-" + std::to_string(::getpid());
    const bool ok = shell("ip netns add " + probe);
    shell("ip netns del " + probe);
    return ok && shell("command -v iptables");
  }

 private:
  std::string name_;
};

// Joins two namespaces with a veth pair, each end given an address/prefix.
inline void link(const NetworkNamespace& a, const std::string& a_if, const std::string& a_cidr,
                 const NetworkNamespace& b, const std::string& b_if, const std::string& b_cidr) {
  a.exec("ip link add " + a_if + " type veth peer name " + b_if + " netns " + b.name());
  a.exec("ip addr add " + a_cidr + " dev " + a_if);
  b.exec("ip addr add " + b_cidr + " dev " + b_if);
  a.exec("ip link set " + a_if + " up");
  b.exec("ip link set " + b_if + " up");
}

}  // namespace ruvane::net_audio::testing
