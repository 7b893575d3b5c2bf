#pragma once
// The reset requests of a running driver (host_layer.hpp), as the host's
// watchdog takes them: a request cuts the watchdog's wait short, so the
// buffers are re-created at once instead of at the next check.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ruvane::direct_asio {

class ResetRequests {
 public:
  // A driver's thread (never the real-time one): notes a request and wakes
  // a waiting watchdog. Takes a lock; not real-time safe.
  void request();

  // The watchdog's thread: whether a request came since the last take, and
  // forgets it.
  bool take();

  // The watchdog's thread: waits `period`, or less when a request comes (or
  // is pending already) or the run has ended.
  void wait_for(std::chrono::milliseconds period);

  // Any thread (stop_audio's, through the run's gate): the run has ended;
  // wakes a waiting watchdog, and no later wait waits. Takes a lock; not
  // real-time safe.
  void end();

 private:
  std::mutex mutex_;
  std::condition_variable requested_;
  bool pending_ = false;
  bool ended_ = false;
};

}  // namespace ruvane::direct_asio
