/*
 * Implements the Linux side of the realtime setup as free functions gathered into a RealtimeOps
 * table by RealtimeOps::system. setup_realtime_audio_thread runs the four steps in a fixed order:
 * niceness for all threads, SCHED_FIFO for the caller, pinning to the last CPU, then the
 * memory-lock limit. Each step's result only chooses the log line, and the next step always runs.
 * Tests pass their own RealtimeOps to the second overload.
 */
#include "realtime/realtime_setup.hpp"

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "log/log.hpp"

namespace ruvane::realtime {
namespace {

namespace target = log::targets;

constexpr int process_niceness = -10;
constexpr int audio_thread_fifo_priority = 80;

// Linux keeps a niceness per thread; "the process" is every thread it has
// now. Threads started later inherit the niceness of their creator.
bool raise_every_thread_niceness() {
  // Each entry of /proc/self/task is named by a thread id. Without that listing, the code falls
  // back to one setpriority call with who 0.
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return ::setpriority(PRIO_PROCESS, 0, process_niceness) == 0;
  bool all = true;
  while (const dirent* entry = ::readdir(tasks)) {
    const std::string_view name(entry->d_name);
    // Skips the "." and ".." entries.
    if (name.empty() || name.front() == '.') continue;
    const auto tid = static_cast<id_t>(std::strtoul(entry->d_name, nullptr, 10));
    // setpriority is evaluated before "&& all", so one failure does not stop the remaining threads
    // from being tried. The result is true only if every thread succeeded.
    all = ::setpriority(PRIO_PROCESS, tid, process_niceness) == 0 && all;
  }
  ::closedir(tasks);
  return all;
}

bool raise_calling_thread_priority() {
  sched_param param{};
  param.sched_priority = audio_thread_fifo_priority;
  // pthread_setschedparam returns an error number rather than -1 on failure, so success is tested
  // against 0.
  return ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) == 0;
}

unsigned online_processors() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 when the count is unknown; that becomes 0, which the caller reads as
  // unknown.
  return n > 0 ? static_cast<unsigned>(n) : 0;
}

bool pin_calling_thread(std::uint64_t mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  // A 64-bit mask can name only CPUs 0 to 63.
  for (unsigned cpu = 0; cpu < 64; ++cpu) {
    if ((mask >> cpu) & 1U) CPU_SET(cpu, &set);
  }
  return ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set) == 0;
}

bool set_memory_lock_limit(std::uint64_t minimum_bytes, std::uint64_t maximum_bytes) {
  rlimit current{};
  if (::getrlimit(RLIMIT_MEMLOCK, &current) != 0) return false;
  rlimit wanted{};
  // Raise, never lower: a limit the user already set higher stays (and
  // lowering a hard limit could not be undone).
  wanted.rlim_cur = current.rlim_cur == RLIM_INFINITY
                        ? RLIM_INFINITY
                        : std::max<rlim_t>(current.rlim_cur, minimum_bytes);
  // Example: soft and hard limits of 8 MiB become 64 MiB and 256 MiB. Raising the hard limit may
  // need privilege, in which case setrlimit fails and the step reports false.
  wanted.rlim_max = current.rlim_max == RLIM_INFINITY
                        ? RLIM_INFINITY
                        : std::max<rlim_t>(current.rlim_max, maximum_bytes);
  return ::setrlimit(RLIMIT_MEMLOCK, &wanted) == 0;
}

}  // namespace

RealtimeOps RealtimeOps::system() {
  return {raise_every_thread_niceness, raise_calling_thread_priority, online_processors,
          pin_calling_thread, set_memory_lock_limit};
}

// Example: 4 processors give bit 3, mask 0x8; 65 processors give (64 % 64) = bit 0.
std::uint64_t last_cpu_mask(unsigned processors) noexcept {
  return std::uint64_t{1} << ((processors - 1U) % 64U);
}

void setup_realtime_audio_thread() { setup_realtime_audio_thread(RealtimeOps::system()); }

void setup_realtime_audio_thread(const RealtimeOps& ops) {
  if (ops.raise_process_priority()) {
    log::info(target::realtime, "Process: HIGH_PRIORITY_CLASS");
  }

  if (ops.raise_thread_priority()) {
    log::info(target::realtime, "Audio thread: THREAD_PRIORITY_TIME_CRITICAL");
  } else {
    log::warn(target::realtime, "Could not set thread priority on Windows");
  }

  // A count of 0 skips pinning, which also keeps 0 from reaching last_cpu_mask.
  if (const unsigned processors = ops.logical_processors(); processors > 0) {
    if (ops.pin_thread(last_cpu_mask(processors))) {
      log::info(target::realtime, "Audio thread pinned to CPU core", {{"core", processors - 1}});
    } else {
      log::warn(target::realtime, "Could not pin audio thread to core on Windows");
    }
  }

  if (ops.set_working_set(working_set_minimum, working_set_maximum)) {
    log::info(target::realtime, "Process working set locked: 64–256 MB");
  } else {
    log::warn(target::realtime, "Could not set working set size on Windows");
  }
}

}  // namespace ruvane::realtime
