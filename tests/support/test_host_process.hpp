#pragma once
// Starts ruvane-test-host as a child process for black-box tests and talks
// to it over HTTP: invoke(cmd, args) posts to /invoke and returns the body.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace ruvane::testing {

struct HttpResult {
  int status = 0;
  std::string body;
};

// One blocking HTTP/1.1 request to 127.0.0.1:port; status 0 when it failed.
HttpResult http_request(std::uint16_t port, const std::string& method, const std::string& target,
                        const std::string& body = {});

class TestHostProcess {
 public:
  // Starts the host with the given extra arguments (e.g. {"--audio","none"})
  // on a free port, waits until it prints its "listening on" line, and keeps
  // its log (stdout and stderr) in a file. Extra environment entries are
  // "NAME=value".
  explicit TestHostProcess(std::vector<std::string> arguments = {},
                           std::vector<std::string> environment = {});
  TestHostProcess(const TestHostProcess&) = delete;
  TestHostProcess& operator=(const TestHostProcess&) = delete;

  std::uint16_t port() const noexcept { return port_; }
  pid_t pid() const noexcept { return process_->pid(); }

  // POST /invoke {"cmd":name,"args":args_json}; the response body,
  // {"ok":...} or {"error":"..."}.
  std::string invoke(const std::string& name, const std::string& args_json = "{}") const;

  // Everything the host has logged so far.
  std::string log() const { return process_->log(); }

  // Waits until the log contains `text`. After `timeout` a failure whose
  // message names the text and holds the whole log, so EXPECT_TRUE and
  // ASSERT_TRUE show what the host did instead.
  ::testing::AssertionResult wait_for_log(const std::string& text,
                                          std::chrono::milliseconds timeout) const {
    return process_->wait_for_log(text, timeout);
  }

  // Sends SIGTERM and waits for the process; returns its exit status.
  int stop() { return process_->stop(); }
  // Sends SIGTERM and waits up to `timeout`; the exit status, none while
  // the process still runs.
  std::optional<int> stop_within(std::chrono::milliseconds timeout);

 private:
  std::optional<ChildProcess> process_;
  std::uint16_t port_ = 0;
};

// The "ok" reply text of an answer body {"ok":...}; empty if it is an error.
std::string ok_of(const std::string& body);
// {"error":"text"} for the given error text, as the host writes it.
std::string error_body(const std::string& error_text);

}  // namespace ruvane::testing
