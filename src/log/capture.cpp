/*
 * Redirects every logged line into memory for as long as a LogCapture lives. The constructor wraps
 * a new CaptureSink with make_subscriber and installs it with set_subscriber, keeping the replaced
 * subscriber, which the destructor reinstalls. Each formatted line reaches CaptureSink::log, which
 * appends it under the mutex and then wakes any thread blocked in wait_for. Every query forwards
 * to the sink and searches its lines under that same mutex, so queries can run while other threads
 * log.
 */
#include "log/capture.hpp"

#include <condition_variable>
#include <mutex>

#include <spdlog/sinks/sink.h>

#include "log/subscriber.hpp"

namespace ruvane::log {

// A sink that keeps each line and wakes waiters.
class CaptureSink final : public spdlog::sinks::sink {
 public:
  void log(const spdlog::details::log_msg& msg) override {
    {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(msg.payload.data(), msg.payload.size());
    }
    // The notify comes after the lock is released, so a woken waiter can take the mutex at once. A
    // wake-up without a match simply waits again, because the predicate rechecks every line.
    changed_.notify_all();
  }
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  long find(std::string_view text) const {
    std::lock_guard lock(mutex_);
    return find_locked(text);
  }

  bool wait_for(std::string_view text, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate is checked before the first wait, so text captured earlier returns true
    // without blocking.
    return changed_.wait_for(lock, timeout, [&] { return find_locked(text) >= 0; });
  }

 private:
  long find_locked(std::string_view text) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (lines_[i].find(text) != std::string::npos) return static_cast<long>(i);
    }
    return -1;
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
};

LogCapture::LogCapture(Filter filter, bool colour) : sink_(std::make_shared<CaptureSink>()) {
  previous_ = set_subscriber(make_subscriber(sink_, std::move(filter), colour));
}

LogCapture::~LogCapture() { set_subscriber(std::move(previous_)); }

std::vector<std::string> LogCapture::lines() const { return sink_->lines(); }

bool LogCapture::contains(std::string_view text) const { return sink_->find(text) >= 0; }

bool LogCapture::wait_for(std::string_view text, std::chrono::milliseconds timeout) const {
  return sink_->wait_for(text, timeout);
}

long LogCapture::find(std::string_view text) const { return sink_->find(text); }

}  // namespace ruvane::log
