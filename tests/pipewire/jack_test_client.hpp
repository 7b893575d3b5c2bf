#pragma once
// The test JACK client (tools/test-jack-client) as a child process: a
// microphone of physical capture ports playing a tone, or an ear on some
// ports, which reports the period it runs at and the loudest sample it
// heard.

#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace ruvane::testing {

class JackTestClient {
 public:
  // `arguments` as the tool takes them after its name; `environment` as
  // ChildProcess takes it.
  JackTestClient(const std::string& name, std::vector<std::string> arguments,
                 std::vector<std::string> environment);

  // Two physical capture ports with a 440 Hz tone at half scale.
  static std::vector<std::string> microphone() { return {"--tone", "2"}; }
  // An input port for each of `ports`, connected from it.
  static std::vector<std::string> listening_to(std::vector<std::string> ports);

  // The period of its first process cycle; after `timeout`, or when the
  // client ends, the failure with its output.
  std::expected<unsigned, std::string> first_period(std::chrono::milliseconds timeout);

  // Waits until it reports hearing a sample of at least `level`; the
  // failure holds its output.
  ::testing::AssertionResult wait_for_peak(double level, std::chrono::milliseconds timeout);

  // Its peak reports so far, oldest first.
  std::vector<double> peaks() const;

  // The loudest peak among its reports so far (0 before any).
  double loudest_peak() const;

  ChildProcess& process() { return process_; }

 private:
  ChildProcess process_;
};

}  // namespace ruvane::testing
