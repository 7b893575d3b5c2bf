/*
 * Runs the test JACK client as a child process and answers questions by re-reading the whole log
 * it has printed so far. Nothing is consumed, so each query sees every report again, oldest first.
 * The two waits poll that log on a short sleep until a matching report appears, the process ends,
 * or a steady-clock deadline passes. The constructor builds argv as the tool's path, `--name`, the
 * name, then the caller's arguments.
 */
#include "pipewire/jack_test_client.hpp"

#include <algorithm>
#include <regex>
#include <thread>

namespace ruvane::testing {
namespace {

using namespace std::chrono_literals;

// Every number that follows `word` at the start of a line.
std::vector<double> reported(const std::string& output, const std::string& word) {
  // The match is anchored at the start of the output or just after a newline, so a word that
  // appears mid-line is not counted; group 2 holds the digits and dots, e.g. "period 256 \n"
  // yields 256.
  const std::regex line("(^|\n)" + word + " ([0-9.]+)");
  std::vector<double> values;
  for (auto it = std::sregex_iterator(output.begin(), output.end(), line);
       it != std::sregex_iterator(); ++it) {
    values.push_back(std::stod((*it)[2].str()));
  }
  return values;
}

}  // namespace

JackTestClient::JackTestClient(const std::string& name, std::vector<std::string> arguments,
                               std::vector<std::string> environment)
    : process_(
          [&] {
            std::vector<std::string> argv{RUVANE_TEST_JACK_CLIENT_PATH, "--name", name};
            argv.insert(argv.end(), arguments.begin(), arguments.end());
            return argv;
          }(),
          std::move(environment)) {}

std::vector<std::string> JackTestClient::listening_to(std::vector<std::string> ports) {
  // The flag goes in front of the port names: {"a:x", "b:y"} becomes {"--listen", "a:x", "b:y"}.
  ports.insert(ports.begin(), "--listen");
  return ports;
}

std::expected<unsigned, std::string> JackTestClient::first_period(
    std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto periods = reported(process_.log(), "period");
    // Only the first period report counts; later reports, after the graph changes, are ignored
    // here.
    if (!periods.empty()) return static_cast<unsigned>(periods.front());
    // The log is scanned before this check, so a period printed just before the client exits still
    // succeeds.
    if (process_.ended()) {
      return std::unexpected("the test client ended before its first cycle:\n" + process_.log());
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected("the test client ran no cycle within " +
                             std::to_string(timeout.count()) + " ms:\n" + process_.log());
    }
    std::this_thread::sleep_for(10ms);
  }
}

::testing::AssertionResult JackTestClient::wait_for_peak(double level,
                                                         std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // `loudest_peak` is 0 before any report, so a `level` of 0 or less succeeds at once.
  while (loudest_peak() < level) {
    // An ended client fails at once rather than waiting out the timeout, since no more reports can
    // come.
    if (std::chrono::steady_clock::now() >= deadline || process_.ended()) {
      return ::testing::AssertionFailure()
             << "the test client heard nothing of at least " << level << " within "
             << timeout.count() << " ms; it printed:\n"
             << process_.log();
    }
    std::this_thread::sleep_for(20ms);
  }
  return ::testing::AssertionSuccess();
}

std::vector<double> JackTestClient::peaks() const { return reported(process_.log(), "peak"); }

double JackTestClient::loudest_peak() const {
  const auto all = peaks();
  return all.empty() ? 0.0 : *std::max_element(all.begin(), all.end());
}

}  // namespace ruvane::testing
