/*
 * Runs a helper program as a child process for tests and captures its output in a temporary log
 * file. The constructor prepares the argument and environment arrays, then forks and execs. log
 * and wait_for_log read that file back, while ended, wait_for_end and stop reap the child and keep
 * its wait status. pid_ set to -1 marks a reaped child, after which stop does nothing, so the
 * destructor can always call it.
 */
#include "support/child_process.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/log_wait.hpp"

namespace ruvane::testing {
namespace {

// A file that cannot be opened reads back as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The test's environment with the changes applied, as NAME=value texts.
std::vector<std::string> child_environment(const std::vector<std::string>& changes) {
  // A std::map, so a later change replaces an earlier value and the result comes out sorted by
  // name.
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& change : changes) {
    const auto equals = change.find('=');
    // A change without '=' names a variable to remove; erasing an absent name does nothing.
    if (equals == std::string::npos) {
      variables.erase(change);
    } else {
      variables[change.substr(0, equals)] = change.substr(equals + 1);
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : variables) out.push_back(name + "=" + value);
  return out;
}

// The pointers point into texts, so texts must stay alive and unchanged until exec. The trailing
// nullptr ends the array as exec requires.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> environment) {
  char path_template[] = "/tmp/ruvane-test-child-XXXXXX";
  // mkstemp replaces the XXXXXX in place, so path_template then holds the real file name.
  const int log_fd = ::mkstemp(path_template);
  if (log_fd < 0) throw std::runtime_error("cannot create a log file for " + argv.at(0));
  log_path_ = path_template;

  // Everything the child needs is made before the fork: between fork and
  // exec a child of a threaded process may only make system calls.
  auto environment_texts = child_environment(environment);
  const auto argv_pointers = pointers(argv);
  const auto environment_pointers = pointers(environment_texts);
  // Taken before the fork so the child can check, after setting its death signal, that its parent
  // is unchanged.
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, the child has already been reparented and no
    // signal would come, so it exits instead.
    if (::getppid() != parent) ::_exit(1);
    ::dup2(log_fd, STDOUT_FILENO);
    ::dup2(log_fd, STDERR_FILENO);
    ::execvpe(argv_pointers[0], argv_pointers.data(), environment_pointers.data());
    ::_exit(127);
  }
  ::close(log_fd);
  if (pid_ < 0) throw std::runtime_error("cannot start " + argv[0]);
}

ChildProcess::~ChildProcess() {
  stop();
  // The log file is removed only after stop has signalled and reaped any running child.
  if (!log_path_.empty()) ::unlink(log_path_.c_str());
}

std::string ChildProcess::log() const { return read_file(log_path_); }

::testing::AssertionResult ChildProcess::wait_for_log(const std::string& text,
                                                     std::chrono::milliseconds timeout) const {
  // The do-while checks the log at least once, even with a zero timeout, and then polls every 20
  // ms.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    if (log().find(text) != std::string::npos) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  // Reached only after the deadline. The failure carries the text sought, the timeout and the log
  // as read at that moment.
  return log_lacks(text, timeout, log());
}

// WNOHANG makes this a non-blocking check. Once the child is reaped its status is kept, and later
// calls return it without calling waitpid again.
std::optional<int> ChildProcess::ended() {
  if (pid_ > 0) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = status;
      pid_ = -1;
    }
  }
  return status_;
}

// Polls ended every 10 ms and returns nullopt if the child is still running at the deadline.
std::optional<int> ChildProcess::wait_for_end(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!ended() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

// Returns -1 when no child is running. Otherwise it sends the signal, blocks in waitpid until the
// child is reaped, and returns the raw wait status.
int ChildProcess::stop(int signal) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, signal);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  status_ = status;
  pid_ = -1;
  return status;
}

// SIGTERM is the default signal.
int ChildProcess::stop() { return stop(SIGTERM); }

}  // namespace ruvane::testing
