/*
 * Runs the development signaling server script under node as a child process, sends it commands as
 * JSON lines on its standard input and reads its standard output on a reader thread. The reader
 * turns the "listening on" line into port_ and each JSON object line into a ServerEvent appended
 * to events_, then wakes any waiter on changed_. The constructor blocks until the port is known or
 * the output ends. send, close and terminate each write one command line; events, frames, wait_for
 * and wait_for_frames read the event list under mutex_.
 */
#include "signaling_server_process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "json/reader.hpp"
#include "json/writer.hpp"

extern char** environ;

namespace ruvane::testing {

bool has_event(const std::vector<ServerEvent>& events, const std::string& kind, int connection) {
  for (const ServerEvent& event : events) {
    if (event.event == kind && event.connection == connection) return true;
  }
  return false;
}

std::string signaling_server_script() {
  // Three steps up from this source file's path (its folder, then tests, then the root), so
  // __FILE__ must be a full source path.
  const auto root = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
  return (root / "tools" / "devservices" / "signaling-server.mjs").string();
}

SignalingServerProcess::SignalingServerProcess(const std::string& tls_cert, const std::string& tls_key) {
  const std::string script = signaling_server_script();
  // The script needs the ws package installed next to it.
  if (!std::filesystem::exists(std::filesystem::path(script).parent_path() / "node_modules" / "ws")) {
    throw std::runtime_error("tools/devservices/node_modules is missing: run npm ci there (./ruvane test does)");
  }
  int to_child[2];
  int from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) throw std::runtime_error("pipe failed");

  // Port 0 makes the server pick a free port and report it in its "listening on" line.
  std::vector<std::string> arguments{"node", script, "--port", "0", "--events"};
  if (!tls_cert.empty()) {
    arguments.insert(arguments.end(), {"--tls-cert", tls_cert, "--tls-key", tls_key});
  }
  std::vector<char*> argv;
  // argv points into the strings of arguments, which must stay alive and unchanged until
  // posix_spawnp returns.
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  // The child closes the parent's pipe ends. Otherwise the child would hold its own stdin's write
  // end open, and closing stdin_fd_ in the destructor would never end the server's input.
  posix_spawn_file_actions_addclose(&actions, to_child[1]);
  posix_spawn_file_actions_addclose(&actions, from_child[0]);
  const int spawned = posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  // The parent's copies of the child's ends are already closed when this throws.
  if (spawned != 0) throw std::runtime_error("could not start node");
  stdin_fd_ = to_child[1];
  stdout_fd_ = from_child[0];
  reader_ = std::thread([this] { read_events(); });

  std::unique_lock lock(mutex_);
  // Waits up to 30 s. ended_ stops the wait early if node exits first, and anything but listening_
  // counts as a failed start.
  if (!changed_.wait_for(lock, std::chrono::seconds(30), [this] { return listening_ || ended_; }) || !listening_) {
    throw std::runtime_error("the signaling server did not start");
  }
}

SignalingServerProcess::~SignalingServerProcess() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);  // the server exits when its input ends
  if (pid_ > 0) {
    // SIGTERM in addition to closing stdin, then waitpid reaps the child before the reader is
    // joined.
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  // The reader's read returns 0 only once the child's output is closed, so the join comes after
  // the child has exited.
  if (reader_.joinable()) reader_.join();
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
}

void SignalingServerProcess::read_events() {
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(stdout_fd_, buffer, sizeof buffer);
    // End of output or a read error both end the loop.
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t newline;
    // Splits off complete lines; a partial line stays in pending until the next read completes it.
    while ((newline = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      std::lock_guard lock(mutex_);
      if (line.starts_with("listening on ")) {
        port_ = static_cast<std::uint16_t>(std::stoi(line.substr(line.rfind(':') + 1)));
        listening_ = true;
      } else if (auto parsed = json::parse(line); parsed && parsed->is_object()) {
        ServerEvent event;
        if (const auto* e = parsed->find("event"); e && e->as_string()) event.event = *e->as_string();
        if (const auto* c = parsed->find("connection"); c && c->as_number()) {
          // JSON numbers arrive as doubles and are cut to int.
          event.connection = static_cast<int>(c->as_number()->as_f64());
        }
        if (const auto* t = parsed->find("text"); t && t->as_string()) event.text = *t->as_string();
        events_.push_back(std::move(event));
      }
      // Notifies after every line, including dropped ones; waiters check their own condition
      // again.
      changed_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  // Lets the constructor's wait stop when node exits without ever listening.
  ended_ = true;
  changed_.notify_all();
}

void SignalingServerProcess::command(const std::string& json_line) {
  const std::string line = json_line + "\n";
  std::size_t written = 0;
  // write may accept only part of the line, so the rest is written in further calls.
  while (written < line.size()) {
    const ssize_t n = ::write(stdin_fd_, line.data() + written, line.size() - written);
    if (n <= 0) throw std::runtime_error("could not write to the signaling server");
    written += static_cast<std::size_t>(n);
  }
}

void SignalingServerProcess::send(int connection, const std::string& text) {
  json::Writer w;
  w.begin_object().key("cmd").string("send").key("connection").integer(connection).key("text").string(text).end_object();
  command(w.take());
}

void SignalingServerProcess::close(int connection) {
  json::Writer w;
  // Close code 1000 is the WebSocket normal closure.
  w.begin_object().key("cmd").string("close").key("connection").integer(connection).key("code").integer(1000).end_object();
  command(w.take());
}

void SignalingServerProcess::terminate(int connection) {
  json::Writer w;
  w.begin_object().key("cmd").string("terminate").key("connection").integer(connection).end_object();
  command(w.take());
}

std::vector<ServerEvent> SignalingServerProcess::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> SignalingServerProcess::frames(int connection) const {
  std::vector<std::string> texts;
  // events() copies the list under the lock, and the filtering runs on that copy without holding
  // it.
  for (const auto& e : events()) {
    if (e.event == "frame" && e.connection == connection) texts.push_back(e.text);
  }
  return texts;
}

std::vector<std::string> SignalingServerProcess::wait_for_frames(int connection, std::size_t count,
                                                                 std::chrono::milliseconds timeout) const {
  // The result of the wait is ignored; after a timeout the frames received so far are returned,
  // which may be fewer than count.
  wait_for(
      [&](const std::vector<ServerEvent>& events) {
        return std::count_if(events.begin(), events.end(), [&](const ServerEvent& e) {
                 return e.event == "frame" && e.connection == connection;
               }) >= static_cast<std::ptrdiff_t>(count);
      },
      timeout);
  return frames(connection);
}

bool SignalingServerProcess::wait_for(const std::function<bool(const std::vector<ServerEvent>&)>& done,
                                      std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // done runs while mutex_ is held, so it must not call events() or other members that lock
  // mutex_.
  return changed_.wait_for(lock, timeout, [&] { return done(events_); });
}

}  // namespace ruvane::testing
