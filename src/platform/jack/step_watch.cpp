#include "platform/jack/step_watch.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "log/log.hpp"
#include "platform/default_scheduling.hpp"

namespace ruvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

// How often a watch with an Ended function asks it.
constexpr std::chrono::milliseconds ended_poll{10};

std::int64_t milliseconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

}  // namespace

StepWatch::StepWatch(StepName name, Ended ended)
    : name_(std::move(name)), ended_(std::move(ended)), start_(Clock::now()) {
  watcher_ = std::thread([this] { watch(); });
}

StepWatch::~StepWatch() { cancel(); }

void StepWatch::finish() { stop(true); }

void StepWatch::cancel() { stop(false); }

void StepWatch::stop(bool finished) {
  if (!watcher_.joinable()) return;
  const auto now = Clock::now();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  watcher_.join();
  if (!finished || ended_seen_) return;
  end_ = now;
  log_finished();
}

void StepWatch::watch() {
  // Created by whichever thread runs the step, maybe the real-time audio
  // thread: the watcher only sleeps and logs.
  reset_thread_scheduling();
  auto next_warning = start_ + step_first_warning;
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    auto wake = next_warning;
    if (ended_) wake = std::min(wake, Clock::now() + ended_poll);
    if (changed_.wait_until(lock, wake, [this] { return stopping_; })) break;
    const auto now = Clock::now();
    if (ended_ && ended_()) {
      ended_seen_ = true;
      end_ = now;
      lock.unlock();
      log_finished();
      return;
    }
    if (now >= next_warning) {
      warned_ = true;
      lock.unlock();
      log::warn(log::targets::direct_asio, "Still waiting for the JACK server",
                {{"step", name_.step},
                 {"client", name_.client},
                 {"server", name_.server},
                 {"waited_ms", milliseconds_between(start_, now)}});
      lock.lock();
      next_warning += step_later_warnings;
    }
  }
}

void StepWatch::log_finished() {
  // A step that made us warn gets its end at the same level as its other
  // news; a quick one only for whoever looks at debug lines.
  log::event(warned_ ? log::Level::info : log::Level::debug, log::targets::direct_asio,
             "JACK server step finished",
             {{"step", name_.step},
              {"client", name_.client},
              {"server", name_.server},
              {"took_ms", milliseconds_between(start_, end_)}});
}

}  // namespace ruvane::platform
