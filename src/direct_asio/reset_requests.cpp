/*
 * Holds a pending flag and an end flag under one mutex with one condition variable. request and
 * end set their flag and wake waiters; take consumes the pending flag, and wait_for returns early
 * on either flag.
 */
#include "direct_asio/reset_requests.hpp"

#include <utility>

namespace ruvane::direct_asio {

void ResetRequests::request() {
  {
    std::lock_guard lock(mutex_);
    pending_ = true;
  }
  requested_.notify_all();
}

bool ResetRequests::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(pending_, false);
}

void ResetRequests::wait_for(std::chrono::milliseconds period) {
  std::unique_lock lock(mutex_);
  // The predicate skips spurious wakeups. ended_ is never cleared, so every later wait returns at
  // once.
  requested_.wait_for(lock, period, [this] { return pending_ || ended_; });
}

void ResetRequests::end() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  requested_.notify_all();
}

}  // namespace ruvane::direct_asio
