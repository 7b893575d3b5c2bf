#include "window/window_helpers.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <utility>

namespace ruvane::window_testing {

using namespace std::chrono_literals;

std::uint16_t free_udp_port() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

std::string temporary_directory() {
  char pattern[] = "/tmp/ruvane-xdg-XXXXXX";
  return mkdtemp(pattern);
}

std::vector<pid_t> descendants_named(pid_t pid, const std::string& name) {
  std::map<pid_t, std::pair<pid_t, std::string>> processes;  // pid -> parent, name
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string file = entry.path().filename();
    if (file.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (state == 'Z') continue;  // ended, not yet reaped
    processes[std::stoi(file)] = {parent, line.substr(open + 1, close - open - 1)};
  }
  std::vector<pid_t> found;
  for (const auto& [candidate, info] : processes) {
    if (!info.second.starts_with(name.substr(0, 15))) continue;
    for (pid_t up = info.first; up > 1; up = processes.count(up) ? processes[up].first : 0) {
      if (up == pid) {
        found.push_back(candidate);
        break;
      }
    }
  }
  return found;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

std::string probe_script(const std::string& body) {
  char pattern[] = "/tmp/ruvane-probe-XXXXXX";
  const int fd = mkstemp(pattern);
  close(fd);
  std::ofstream(pattern) << R"((async () => {
  const call = (cmd, args = {}) => window.webkit.messageHandlers.invoke.postMessage({ cmd, args })
    .then((ok) => ({ ok }), (e) => ({ error: e.message }));
  const report = (value) => console.log('probe:' + JSON.stringify(value));
  const until = (test) => new Promise((resolve, reject) => {
    const deadline = Date.now() + 60000;
    const check = () => {
      const found = test();
      if (found) resolve(found);
      else if (Date.now() > deadline) reject(new Error('timed out: ' + test));
      else setTimeout(check, 50);
    };
    check();
  });
  const untilTrue = async (predicate) => {
    for (const until = Date.now() + 60000; Date.now() < until && !(await predicate());) {
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  try {
)" << body << R"(
  } catch (error) {
    report({ error: error.message });
  }
})();
)";
  return pattern;
}

}  // namespace ruvane::window_testing
