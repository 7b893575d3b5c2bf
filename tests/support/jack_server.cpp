#include "support/jack_server.hpp"

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace ruvane::test_support {
namespace {

using namespace std::chrono_literals;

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

// Starts jackd; the child gets SIGTERM when the starting thread ends.
pid_t spawn_jackd(const std::string& name, bool realtime, unsigned rate, unsigned period, unsigned ports) {
  const std::vector<std::string> args{"jackd", "-n", name, realtime ? "-R" : "-r", "-d", "dummy",
                                      "-r", std::to_string(rate), "-p", std::to_string(period),
                                      "-C", std::to_string(ports), "-P", std::to_string(ports)};
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child != 0) return child;
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) ::_exit(1);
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

// Names of the registry's servers whose process is gone. The registry
// starts with six 32-bit words (magic "KCAJ", protocol, type, size,
// hdr_len, entry_len), then 8 server slots of 264 bytes: a 32-bit pid and
// the name "jack-<uid>:<server>:".
std::vector<std::string> stale_server_names() {
  std::ifstream file("/dev/shm/jack-shm-registry", std::ios::binary);
  std::vector<char> data(24 + 8 * 264);
  if (!file.read(data.data(), static_cast<std::streamsize>(data.size()))) return {};
  if (std::memcmp(data.data(), "KCAJ", 4) != 0) return {};
  std::vector<std::string> names;
  for (std::size_t slot = 0; slot < 8; ++slot) {
    const char* entry = data.data() + 24 + slot * 264;
    std::int32_t pid = 0;
    std::memcpy(&pid, entry, sizeof pid);
    if (pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    std::string name(entry + 4, ::strnlen(entry + 4, 260));
    const auto first = name.find(':');
    if (first == std::string::npos) continue;
    name = name.substr(first + 1);
    if (!name.empty() && name.back() == ':') name.pop_back();
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

// A server started under a stale entry's name takes the entry over; ended
// with SIGTERM it frees the slot.
void reclaim_stale_slots() {
  for (const auto& name : stale_server_names()) {
    const pid_t pid = spawn_jackd(name, false, 48000, 256, 2);
    if (pid <= 0) continue;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline && !reachable(name)) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) break;
      std::this_thread::sleep_for(20ms);
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
}

}  // namespace

JackServer::JackServer(unsigned rate, unsigned period, unsigned ports) : name_(fresh_name()), ports_(ports) {
  jack_set_error_function([](const char*) {});
  jack_set_info_function([](const char*) {});
  std::minstd_rand jitter(static_cast<unsigned>(::getpid()));
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (start(true, rate, period) || start(false, rate, period)) return;
    // Every registry slot taken: free the stale ones, or wait for a
    // running server to end.
    reclaim_stale_slots();
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + jitter() % 400));
  }
}

JackServer::~JackServer() { kill(); }

void JackServer::kill() {
  if (pid_ <= 0) return;
  end(pid_);
  pid_ = -1;
}

void JackServer::end(pid_t pid) {
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(50ms);
  }
  // Hung for 10 s: no choice left (its registry slot stays until reclaimed).
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

bool JackServer::start(bool realtime, unsigned rate, unsigned period) {
  const pid_t child = spawn_jackd(name_, realtime, rate, period, ports_);
  if (child < 0) return false;
  pid_ = child;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;  // ended by itself
      return false;
    }
    if (reachable(name_)) return true;
    std::this_thread::sleep_for(20ms);
  }
  kill();
  return false;
}

std::string JackServer::unused_name() { return fresh_name() + "-absent"; }

}  // namespace ruvane::test_support
