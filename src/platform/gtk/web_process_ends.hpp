#pragma once
// When a window stops loading its page again after the page's web process
// ended: at the third end within 60 s. A page that takes its web process
// down every time would otherwise be loaded for ever.

#include <chrono>
#include <cstddef>
#include <deque>

namespace ruvane::window {

class WebProcessEnds {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t limit = 3;
  static constexpr std::chrono::seconds period{60};

  // Records an end at `now` (never earlier than the last one recorded) and
  // says whether it is the third within 60 s, counting itself: then the
  // page is not loaded again. Main thread.
  bool record_is_too_many(Clock::time_point now) {
    while (!ends_.empty() && now - ends_.front() > period) ends_.pop_front();
    ends_.push_back(now);
    return ends_.size() >= limit;
  }

 private:
  std::deque<Clock::time_point> ends_;  // the ends within the last period
};

}  // namespace ruvane::window
