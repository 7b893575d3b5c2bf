#pragma once
// Waiting for a log line in tests. When the line does not come, the
// failure message names the line and the deadline and holds the whole log
// (of the process or of the capture), so a failed wait shows what was
// logged instead. Any thread; not real-time safe.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "log/capture.hpp"

namespace ruvane::testing {

// The failure for a wait on `text` that ran out after `timeout`, with the
// log `whole_log` as it was at that moment.
::testing::AssertionResult log_lacks(std::string_view text, std::chrono::milliseconds timeout,
                                     std::string_view whole_log);

// Every line of `capture` so far, each ended by a newline: the whole log
// for a failure message.
std::string whole_log(const log::LogCapture& capture);

// Waits until a line of `capture` contains `text`; the failure holds every
// captured line.
::testing::AssertionResult wait_for_line(const log::LogCapture& capture, std::string_view text,
                                         std::chrono::milliseconds timeout);

}  // namespace ruvane::testing
