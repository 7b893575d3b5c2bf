/*
 * Turns a timed-out wait for a log line into a gtest failure: wait_for_line lets the capture wait,
 * and on a miss joins every captured line and passes the text to log_lacks to format.
 */
#include "support/log_wait.hpp"

namespace ruvane::testing {

::testing::AssertionResult log_lacks(std::string_view text, std::chrono::milliseconds timeout,
                                     std::string_view whole_log) {
  // A newline is added only to a nonempty log that lacks one, so "(end of log)" always starts its
  // own line.
  return ::testing::AssertionFailure()
         << "no log line with \"" << text << "\" within " << timeout.count()
         << " ms; the whole log:\n"
         << whole_log << (whole_log.empty() || whole_log.back() == '\n' ? "" : "\n")
         << "(end of log)";
}

std::string whole_log(const log::LogCapture& capture) {
  std::string whole;
  for (const auto& line : capture.lines()) whole += line + "\n";
  return whole;
}

::testing::AssertionResult wait_for_line(const log::LogCapture& capture, std::string_view text,
                                         std::chrono::milliseconds timeout) {
  if (capture.wait_for(text, timeout)) return ::testing::AssertionSuccess();
  return log_lacks(text, timeout, whole_log(capture));
}

}  // namespace ruvane::testing
