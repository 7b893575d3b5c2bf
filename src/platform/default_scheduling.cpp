/*
 * Resets the calling thread to SCHED_OTHER, whose only priority is 0, and to the main thread's
 * CPUs.
 */
#include "platform/default_scheduling.hpp"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace ruvane::platform {

void reset_thread_scheduling() noexcept {
  sched_param param{};
  param.sched_priority = 0;
  ::pthread_setschedparam(::pthread_self(), SCHED_OTHER, &param);
  cpu_set_t main_thread_cpus;
  CPU_ZERO(&main_thread_cpus);
  // With the process id, sched_getaffinity reads the main thread's mask; if that fails, affinity
  // stays unchanged.
  if (::sched_getaffinity(::getpid(), sizeof main_thread_cpus, &main_thread_cpus) == 0) {
    ::pthread_setaffinity_np(::pthread_self(), sizeof main_thread_cpus, &main_thread_cpus);
  }
}

}  // namespace ruvane::platform
