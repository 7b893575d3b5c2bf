#pragma once
// Threads that a driver starts belong to the driver, not to the audio
// thread that loads it. On Linux a new thread inherits its creator's CPU
// pinning (and often its real-time policy), so driver calls that start
// threads run on a helper whose scheduling is first reset to the defaults:
// normal policy, and the CPUs the process's main thread may use.

#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace ruvane::platform {

// Resets the calling thread to SCHED_OTHER and the main thread's CPU set.
// Any thread; not real-time safe.
void reset_thread_scheduling() noexcept;

// Runs `work` on a helper thread with default scheduling and returns its
// result. Blocks the caller until it is done. Not real-time safe.
template <class Work>
auto with_default_scheduling(Work&& work) {
  using Result = decltype(work());
  if constexpr (std::is_void_v<Result>) {
    std::thread([&] {
      reset_thread_scheduling();
      work();
    }).join();
  } else {
    std::optional<Result> result;
    std::thread([&] {
      reset_thread_scheduling();
      result.emplace(work());
    }).join();
    return std::move(*result);
  }
}

}  // namespace ruvane::platform
