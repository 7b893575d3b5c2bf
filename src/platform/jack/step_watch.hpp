#pragma once
// Talking to a JACK server can block for as long as the server (or JACK's
// registry of servers, which every server and client on the machine locks)
// takes to answer: opening a client, activating it, the first process
// cycle. A StepWatch times one such step from a thread of its own, so a
// step that hangs says so while it hangs:
//
//   WARN  Still waiting for the JACK server  step=... client=... server=... waited_ms=1000
//         (after 1 s, then every 5 s)
//   INFO  JACK server step finished          step=... client=... server=... took_ms=...
//         (at DEBUG when the step took less than the first warning)
//
// Lines go to the ASIO host's target, ruvane_app::direct_asio.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace ruvane::platform {

inline constexpr std::chrono::milliseconds step_first_warning{1000};
inline constexpr std::chrono::milliseconds step_later_warnings{5000};

// What a step is, for its log lines.
struct StepName {
  std::string step;    // "client open", "activation", ...
  std::string client;  // the JACK client's name
  std::string server;  // the JACK server's name
};

class StepWatch {
 public:
  // A function the watcher asks, every 10 ms, whether the step has ended;
  // for steps that end on another thread (a first process cycle). Called
  // on the watcher thread while it holds the watch's lock: it may log, but
  // must not wait for the thread that owns the watch.
  using Ended = std::function<bool()>;

  // Starts the clock and the watcher thread (default scheduling, whatever
  // the caller's). Any thread; not real-time safe.
  explicit StepWatch(StepName name, Ended ended = {});

  // Same thread as the constructor: the step has ended; logs how long it
  // took and stops the watcher. Later calls do nothing.
  void finish();

  // Same thread as the constructor: stops the watcher without the line
  // of a finished step (the step was given up). Does nothing after finish().
  void cancel();

  // Cancels when neither finish() nor cancel() was called.
  ~StepWatch();

  StepWatch(const StepWatch&) = delete;
  StepWatch& operator=(const StepWatch&) = delete;

 private:
  void watch();
  void stop(bool finished);
  void log_finished();

  StepName name_;
  Ended ended_;
  std::chrono::steady_clock::time_point start_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;  // guarded by mutex_
  bool warned_ = false;    // written by the watcher; read after the join
  bool ended_seen_ = false;  // the watcher saw ended_() (its own finish)
  std::chrono::steady_clock::time_point end_;  // set by whoever ends the step
  std::thread watcher_;
};

// Runs `work` on the calling thread under a StepWatch and returns its result.
template <class Work>
auto watch_step(StepName name, Work&& work) {
  StepWatch watch(std::move(name));
  auto result = work();
  watch.finish();
  return result;
}

}  // namespace ruvane::platform
