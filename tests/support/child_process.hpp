#pragma once
// A child process for tests: started with changes to the test's
// environment, its standard output and error kept in a file, and ended when
// the object goes (SIGTERM; the kernel sends it too if the test process
// dies first).

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace ruvane::testing {

class ChildProcess {
 public:
  // Runs `argv` (argv[0] a path, or a name looked up in PATH). Each
  // environment change is "NAME=value" (set) or "NAME" (removed). Throws
  // when the process cannot be started.
  explicit ChildProcess(std::vector<std::string> argv, std::vector<std::string> environment = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const noexcept { return pid_; }

  // Everything the process has written so far.
  std::string log() const;

  // Waits until the log contains `text`. After `timeout` a failure whose
  // message names the text and holds the whole log.
  ::testing::AssertionResult wait_for_log(const std::string& text,
                                          std::chrono::milliseconds timeout) const;

  // The exit status (as waitpid gives it) once the process has ended by
  // itself; none while it runs. Reaps it.
  std::optional<int> ended();

  // Waits up to `timeout` for the process to end by itself; its status.
  std::optional<int> wait_for_end(std::chrono::milliseconds timeout);

  // Sends `signal` and waits for the process; returns its status (-1 when
  // it had already been reaped).
  int stop(int signal);
  int stop();  // SIGTERM

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string log_path_;
};

}  // namespace ruvane::testing
