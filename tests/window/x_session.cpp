/*
 * Starts a virtual X server (Xvfb) with an openbox window manager on it, runs shell commands
 * against that display, and launches a program under test there with its standard output and error
 * captured in temporary files. Each child comes from spawn, which puts it in a new process group,
 * so stop_group can kill it together with anything it started. XSession must be constructed before
 * any Program, because each Program takes its DISPLAY value from it. Every wait is a polling loop
 * with a deadline. Program keeps the reaped exit status so that its destructor does not signal a
 * process that has already ended.
 */
#include "window/x_session.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace ruvane::window_testing {

namespace {

using namespace std::chrono_literals;

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            const std::string& out_path, const std::string& err_path, int display_fd = -1) {
  // In the parent this returns the child's pid, or -1 when fork failed; everything below runs only
  // in the child.
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // The child leads a new group whose id equals its pid, which is the group stop_group's
  // kill(-pid) reaches, descendants included.
  setpgid(0, 0);
  // putenv keeps the pointers rather than copies; they stay valid because the vector outlives the
  // call to execvp.
  for (const auto& entry : environment) putenv(const_cast<char*>(entry.c_str()));
  const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  // Xvfb is told "-displayfd 3", so the pipe's write end must sit at descriptor 3.
  if (display_fd >= 0) dup2(display_fd, 3);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  // Reached only when execvp failed; 127 is the shell's "command not found" code, and _exit skips
  // the stdio flushing inherited from the parent.
  _exit(127);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string temporary_path(const std::string& stem) {
  std::string pattern = "/tmp/ruvane-window-" + stem + "-XXXXXX";
  // mkstemp replaces the X's and creates the file, reserving the name; spawn later reopens it with
  // O_TRUNC.
  const int fd = mkstemp(pattern.data());
  close(fd);
  return pattern;
}

void stop_group(pid_t pid) {
  if (pid <= 0) return;
  kill(-pid, SIGKILL);
  // Only the group leader is reaped here; the other members are not waited for.
  waitpid(pid, nullptr, 0);
}

}  // namespace

std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  std::array<char, 4096> buffer{};
  while (const std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  pclose(pipe);
  return output;
}

XSession::XSession() {
  // Xvfb picks a free display and writes its number to file descriptor 3.
  int fds[2];
  // On failure display_ stays empty, which the header documents as the failure signal.
  if (pipe(fds) != 0) return;
  const std::string log = temporary_path("xvfb");
  xvfb_ = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, {}, log, log,
                fds[1]);
  // The parent drops its write end so that read sees end of file if Xvfb exits without writing,
  // instead of blocking.
  close(fds[1]);
  std::string number;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  close(fds[0]);
  // Nothing was read, so Xvfb failed and openbox is not started.
  if (number.empty()) return;
  display_ = ":" + number;
  const std::string wm_log = temporary_path("openbox");
  window_manager_ = spawn({"openbox"}, {"DISPLAY=" + display_}, wm_log, wm_log);
  // The window manager is ready once it has claimed the screen and said
  // what it supports: it sets the two one after the other, and xdotool's
  // windowactivate refuses to act before _NET_ACTIVE_WINDOW is among them.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // After 30 s the constructor returns even if openbox never became ready.
  while (std::chrono::steady_clock::now() < deadline) {
    const bool claimed =
        run(with_display("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null")).find("window id") != std::string::npos;
    if (claimed && run(with_display("xprop -root _NET_SUPPORTED 2>/dev/null")).find("_NET_ACTIVE_WINDOW") !=
                       std::string::npos) {
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
}

XSession::~XSession() {
  stop_group(window_manager_);
  stop_group(xvfb_);
}

std::string XSession::with_display(const std::string& command) const {
  return "DISPLAY=" + display_ + " " + command;
}

std::optional<std::string> XSession::wait_for_window(const std::string& title,
                                                     std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // The name is an xdotool regular expression, and ^…$ anchors it so that only the whole title
    // matches.
    std::istringstream ids(run(with_display("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null")));
    std::string id;
    // The first whitespace-separated id wins; empty output means no window yet.
    if (ids >> id) return id;
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

Program::Program(const XSession& session, const std::string& path, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment)
    : out_path_(temporary_path("out")), err_path_(temporary_path("err")) {
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // DISPLAY is set first, so a DISPLAY entry in `environment` is applied later by putenv and
  // overrides it.
  std::vector<std::string> env{"DISPLAY=" + session.display()};
  env.insert(env.end(), environment.begin(), environment.end());
  pid_ = spawn(argv, env, out_path_, err_path_);
}

Program::~Program() {
  // Once wait_for_exit has reaped the child, its pid may belong to another process, so the group
  // is not killed.
  if (!status_) stop_group(pid_);
  std::remove(out_path_.c_str());
  std::remove(err_path_.c_str());
}

std::string Program::out() const { return read_file(out_path_); }
std::string Program::err() const { return read_file(err_path_); }

bool Program::wait_for_output(const std::string& text, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (out().find(text) != std::string::npos || err().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::optional<int> Program::wait_for_exit(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // A death by signal maps to 128 plus the signal number, as shells do; for example, SIGKILL
      // (9) gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

}  // namespace ruvane::window_testing
