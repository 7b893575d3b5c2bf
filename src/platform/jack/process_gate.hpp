#pragma once
// The gate between JACK's process thread and the thread that owns a driver.
//
// A cycle counts itself in before it looks at the gate, and close() shuts
// the gate before it waits for the count to fall to zero (all sequentially
// consistent), so either the cycle sees the gate shut and touches nothing,
// or close() waits until it has left. The cycle's side never waits.

#include <atomic>

namespace ruvane::platform {

class ProcessGate {
 public:
  // JACK's process thread, at the start of a cycle: counts the cycle in and
  // says whether it may touch the driver's streams and callback. Every
  // enter() is followed by one leave(). Real-time safe, lock-free.
  bool enter() noexcept {
    inside_.fetch_add(1);
    return open_.load();
  }

  // JACK's process thread, at the end of a cycle. Real-time safe, lock-free.
  void leave() noexcept { inside_.fetch_sub(1); }

  // Owner's thread: lets the cycles in from now on; publishes everything
  // written before it to them. Real-time safe.
  void open() noexcept { open_.store(true); }

  // Owner's thread: keeps the cycles out from now on and waits for one that
  // is inside to leave (at most one period). The owner may be a real-time
  // thread pinned to the CPU of a process thread of lower priority, so it
  // sleeps between its looks instead of yielding: a yield never lets that
  // thread run. Blocks; not real-time safe.
  void close() noexcept;

 private:
  std::atomic<bool> open_{false};
  std::atomic<int> inside_{0};
};

}  // namespace ruvane::platform
