#include "support/jack_server.hpp"

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace ruvane::test_support {
namespace {

std::string fresh_name() {
  static std::atomic<int> counter{0};
  return "ruvane-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

bool reachable(const std::string& name) {
  jack_status_t status{};
  jack_client_t* client = jack_client_open(
      "ruvane-probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
      name.c_str());
  if (client == nullptr) return false;
  jack_client_close(client);
  return true;
}

}  // namespace

JackServer::JackServer(unsigned rate, unsigned period) : name_(fresh_name()) {
  jack_set_error_function([](const char*) {});
  jack_set_info_function([](const char*) {});
  if (!start(true, rate, period)) start(false, rate, period);
}

JackServer::~JackServer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill();
}

void JackServer::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool JackServer::start(bool realtime, unsigned rate, unsigned period) {
  const std::vector<std::string> args{"jackd", "-n", name_, realtime ? "-R" : "-r", "-d", "dummy",
                                      "-r", std::to_string(rate), "-p", std::to_string(period)};
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    const int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      ::dup2(devnull, STDOUT_FILENO);
      ::dup2(devnull, STDERR_FILENO);
    }
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execvp("jackd", argv.data());
    ::_exit(127);
  }
  if (child < 0) return false;
  pid_ = child;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;  // ended by itself
      return false;
    }
    if (reachable(name_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill();
  return false;
}

std::string JackServer::unused_name() { return fresh_name() + "-absent"; }

}  // namespace ruvane::test_support
