#pragma once
// Prepares the process and the calling thread for low-latency audio. The
// ASIO host calls it once per audio run, first thing on "ruvane-asio",
// before any driver is touched. Each step is best effort: a failure is
// logged as a warning (the process priority silently) and the next step
// runs. The driver's own callback thread is not touched.
//
// On Linux the four steps are:
//   1. process priority: niceness -10 for every thread of the process
//   2. thread priority: SCHED_FIFO at priority 80 for the calling thread
//   3. affinity: the calling thread pinned to the last logical CPU
//   4. working set: the memory-lock limit set to 64 MiB (soft) and
//      256 MiB (hard; a higher hard limit is kept). Nothing is locked:
//      a process hosting a web view must never lock its future pages.
// The log lines keep the texts the program has always written.

#include <cstdint>

namespace ruvane::realtime {

// The operating-system calls behind the four steps, replaceable in tests.
// Each returns whether it succeeded.
struct RealtimeOps {
  bool (*raise_process_priority)();
  bool (*raise_thread_priority)();
  unsigned (*logical_processors)();  // 0 when unknown
  bool (*pin_thread)(std::uint64_t mask);  // bit n: logical CPU n
  bool (*set_working_set)(std::uint64_t minimum_bytes, std::uint64_t maximum_bytes);

  // The Linux calls described above.
  static RealtimeOps system();
};

inline constexpr std::uint64_t working_set_minimum = 67108864;   // 64 MiB
inline constexpr std::uint64_t working_set_maximum = 268435456;  // 256 MiB

// The mask with only the bit of the last of `processors` logical CPUs set
// (the bit number modulo 64). `processors` must be at least 1.
std::uint64_t last_cpu_mask(unsigned processors) noexcept;

// Runs the four steps with the system's calls. Any thread (meant for the
// audio thread); not real-time safe (logs, system calls).
void setup_realtime_audio_thread();

// The same with the given calls.
void setup_realtime_audio_thread(const RealtimeOps& ops);

}  // namespace ruvane::realtime
