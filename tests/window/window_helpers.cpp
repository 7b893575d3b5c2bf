/*
 * Helpers the window tests share, built on /proc, temporary files under /tmp, a loopback socket
 * and jack_lsp output read through run. Most of them are checks that the tests poll: wait_until
 * re-runs a check every 100 ms. end_web_processes_until_the_page_stops combines wait_until,
 * descendants_named, occurrences and the program's captured output to kill web processes one at a
 * time. probe_script writes a file that wraps a test's script body in a JavaScript prelude of
 * helpers.
 */
#include "window/window_helpers.hpp"

#include <signal.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "window/x_session.hpp"

namespace ruvane::window_testing {

using namespace std::chrono_literals;

std::uint16_t free_udp_port() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 in the zeroed address lets the kernel pick a free port, and getsockname reads back
  // which one it picked.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

std::string temporary_directory() {
  char pattern[] = "/tmp/ruvane-xdg-XXXXXX";
  // mkdtemp replaces the X's in place and creates the directory; the returned pointer points into
  // `pattern`, so it is copied into the string before `pattern` goes out of scope.
  return mkdtemp(pattern);
}

std::vector<pid_t> descendants_named(pid_t pid, const std::string& name) {
  std::map<pid_t, std::pair<pid_t, std::string>> processes;  // pid -> parent, name
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string file = entry.path().filename();
    // Only the all-digit entries are processes; entries like "self" or "sys" are skipped.
    if (file.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The name in parentheses may itself hold spaces or ')', so the last ')' ends it. In "1234 (a
    // b) S 1200 ...", the name is "a b", close + 2 skips ") ", and the stream then reads state 'S'
    // and parent 1200.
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
    // The kernel keeps at most 15 characters of a name, so "WebKitWebProcess" is matched as
    // "WebKitWebProces".
    if (!info.second.starts_with(name.substr(0, 15))) continue;
    // Walks up the parent chain. The walk stops at pid 1, or gives 0 when an ancestor is not in
    // the map (gone, or skipped as a zombie).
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
  // The check runs before the deadline test, so a condition that already holds returns true
  // without sleeping.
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
  // The body goes inside try within an async arrow function that calls itself, so `await` works at
  // the body's top level.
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

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // The search resumes past the whole match, so "aa" occurs twice in "aaaaa", not four times.
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

std::optional<std::vector<std::string>> jack_client_ports(const std::string& server, const std::string& client) {
  std::istringstream lines(run("jack_lsp -s " + server + " 2>/dev/null"));
  std::vector<std::string> ports;
  bool listed = false;
  for (std::string line; std::getline(lines, line);) {
    // Empty output, or only blank lines, gives nullopt; any listed line gives a vector, which may
    // be empty when `client` has no ports.
    listed = listed || !line.empty();
    if (line.starts_with(client + ":")) ports.push_back(line);
  }
  if (!listed) return std::nullopt;
  return ports;
}

namespace {

// The program's web process once there is exactly one that is none of
// `gone`; -1 if none showed within `timeout`.
pid_t wait_for_new_web_process(const Program& program, const std::set<pid_t>& gone,
                               std::chrono::milliseconds timeout) {
  pid_t found = -1;
  wait_until(
      [&] {
        auto processes = descendants_named(program.pid(), "WebKitWebProcess");
        std::erase_if(processes, [&](pid_t p) { return gone.contains(p); });
        // With no new process yet, or two at once, it keeps polling instead of guessing which one
        // to end.
        if (processes.size() != 1) return false;
        found = processes[0];
        return true;
      },
      timeout);
  return found;
}

}  // namespace

std::expected<std::size_t, std::string> end_web_processes_until_the_page_stops(const Program& program,
                                                                               std::chrono::milliseconds step) {
  // Each web process is ended as soon as its page has loaded (one that
  // ends while it starts is not reported by the web view). Three ends within
  // 60 s stop the reloading; on a machine so slow that the three take
  // longer, a further end counts with the two before it.
  const std::string stopped_line = "ERROR ruvane_app::window: The page's web process ended 3 times within 60 s";
  const auto output = [&] { return "\n--- output:\n" + program.out() + "\n--- errors:\n" + program.err(); };
  std::set<pid_t> ended;
  const auto failed = [&](const std::string& what) { return std::unexpected(what + output()); };
  const auto stopped = [&] { return program.out().find(stopped_line) != std::string::npos; };
  for (;;) {
    // After an end the window either loads the page again or writes the
    // stopped line, just after the line that says it saw the end.
    if (!wait_until([&] { return stopped() || occurrences(program.err(), R"(probe:{"page":"program")") > ended.size(); },
                    step)) {
      return failed("the page did not load again");
    }
    if (stopped()) break;
    // The cap stops the loop when the window keeps reloading and never writes the stopped line.
    if (ended.size() >= 8) return failed("still loading the page after 8 ends");
    const pid_t web_process = wait_for_new_web_process(program, ended, step);
    if (web_process <= 0) return failed("no new web process\n" + run("ps -ef --forest"));
    if (kill(web_process, SIGKILL) != 0) return failed("cannot end web process " + std::to_string(web_process));
    ended.insert(web_process);
    // Waiting until the window has logged every end keeps the next load count from including a
    // load that came before the end was seen.
    if (!wait_until([&] { return occurrences(program.out(), "Web process ended; ") == ended.size(); }, step)) {
      return failed("the window did not see the web process end");
    }
  }
  // The tests expect one fewer "Loading the page again" line than this count, because the last end
  // brings the fixed page instead of a reload.
  return ended.size();
}

}  // namespace ruvane::window_testing
