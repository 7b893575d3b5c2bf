#pragma once
// Collects log lines in memory for tests: while a LogCapture lives it is
// the process-wide subscriber; its destructor puts the previous one back.
// Every method may be called from any thread; not real-time safe.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "log/filter.hpp"

namespace ruvane::log {

class CaptureSink;
struct Subscriber;

class LogCapture {
 public:
  // Everything at trace level and above, without colour, by default.
  explicit LogCapture(Filter filter = Filter({Directive{"", LevelFilter::trace}}),
                      bool colour = false);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The lines written so far, each without its newline.
  std::vector<std::string> lines() const;
  // Whether some line contains `text`.
  bool contains(std::string_view text) const;
  // Waits until some line contains `text`; false when `timeout` passes first.
  bool wait_for(std::string_view text, std::chrono::milliseconds timeout) const;
  // Index of the first line containing `text`, or -1.
  long find(std::string_view text) const;

 private:
  std::shared_ptr<CaptureSink> sink_;
  std::shared_ptr<const Subscriber> previous_;
};

}  // namespace ruvane::log
