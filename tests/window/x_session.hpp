#pragma once
// The real window under a virtual X display: Xvfb on a free display number
// with a window manager (openbox, which honours size hints and delivers
// close requests), and the program started on it as a child process.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace ruvane::window_testing {

// Runs a shell command and returns what it printed on standard output.
std::string run(const std::string& command);

class XSession {
 public:
  XSession();  // starts Xvfb and openbox; display() is empty when Xvfb failed
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  const std::string& display() const noexcept { return display_; }
  // A shell command prefixed with DISPLAY=….
  std::string with_display(const std::string& command) const;
  // The id of the first viewable window titled exactly `title`, waiting up to `timeout`.
  std::optional<std::string> wait_for_window(const std::string& title, std::chrono::milliseconds timeout) const;

 private:
  std::string display_;
  pid_t xvfb_ = -1;
  pid_t window_manager_ = -1;
};

class Program {
 public:
  // Starts `path` with `arguments` on the session's display, with the extra
  // environment entries ("NAME=value"); its output goes to files.
  Program(const XSession& session, const std::string& path, const std::vector<std::string>& arguments,
          const std::vector<std::string>& environment);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const noexcept { return pid_; }
  std::string out() const;
  std::string err() const;
  // Waits until standard output or standard error contains `text` (the
  // page's console goes to standard error).
  bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout) const;
  // The exit status once the process ended within `timeout`, else nothing.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string out_path_;
  std::string err_path_;
};

}  // namespace ruvane::window_testing
