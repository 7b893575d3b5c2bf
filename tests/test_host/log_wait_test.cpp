// Waiting for a log line that never comes: the failure shows the whole log,
// of a test host process and of a log capture.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "log/capture.hpp"
#include "log/log.hpp"
#include "support/log_wait.hpp"
#include "support/test_host_process.hpp"

namespace {

using namespace std::chrono_literals;
using ruvane::testing::TestHostProcess;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The deadline is what is tested here: nothing waits for readiness on it.
constexpr auto short_wait = 50ms;

TEST(LogWait, AFailedWaitOnTheTestHostShowsItsWholeLog) {
  TestHostProcess host({"--audio", "none"});
  const ::testing::AssertionResult found(host.wait_for_log("a line nobody writes", short_wait));
  EXPECT_FALSE(found);
  const std::string message = found.message();
  EXPECT_TRUE(contains(message, "no log line with \"a line nobody writes\" within 50 ms"))
      << message;
  // Everything logged up to the wait, its first line (the listening line) included.
  const auto log = host.log();
  ASSERT_TRUE(contains(log, "listening on http://127.0.0.1:")) << log;
  EXPECT_TRUE(contains(message, "the whole log:\n" + log)) << message;
  EXPECT_TRUE(host.wait_for_log("listening on http://127.0.0.1:", short_wait));
}

TEST(LogWait, AFailedWaitOnACaptureShowsEveryLine) {
  ruvane::log::LogCapture capture;
  ruvane::log::info(ruvane::log::targets::direct_asio, "first line", {{"n", 1}});
  ruvane::log::warn(ruvane::log::targets::direct_asio, "second line");
  const auto found = ruvane::testing::wait_for_line(capture, "third line", short_wait);
  EXPECT_FALSE(found);
  const std::string message = found.message();
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_TRUE(contains(message, "no log line with \"third line\" within 50 ms; the whole log:\n" +
                                    lines[0] + "\n" + lines[1] + "\n(end of log)"))
      << message;
  EXPECT_TRUE(ruvane::testing::wait_for_line(capture, "second line", short_wait));
}

}  // namespace
