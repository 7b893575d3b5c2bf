// The POSIX implementation of the network threads' set-up.
#include "net_audio/net_thread.hpp"

#include <pthread.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "log/log.hpp"

namespace ruvane::net_audio {
namespace {

// The lowest real-time level: above everything in the default class, and
// below the driver's callback thread, whose level the driver chooses (a
// JACK server gives its clients' process threads a few levels above 1), so a
// busy network thread never delays a buffer switch. The network threads
// sleep or block between datagrams and never hold a CPU for long.
constexpr int net_thread_fifo_priority = 1;

}  // namespace

void name_current_thread(std::string_view name) {
  const std::string truncated(name.substr(0, 15));
  pthread_setname_np(pthread_self(), truncated.c_str());
}

void raise_net_thread_priority() {
  sched_param param{};
  param.sched_priority = net_thread_fifo_priority;
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0) {
    log::warn(log::targets::net_audio, "Could not raise network thread priority");
  }
}

bool run_contained(std::string_view thread_name, std::string_view target,
                   const std::function<void()>& body) noexcept {
  std::string error;
  try {
    body();
    return true;
  } catch (const std::exception& failure) {
    error = failure.what();
  } catch (...) {
    error = "unknown failure";
  }
  try {
    log::error(target, "Thread ended by a failure", {{"thread", thread_name}, {"error", error}});
  } catch (...) {
    // Logging failed as well; the failure is dropped all the same.
  }
  return false;
}

void fatal_failure(std::string_view text) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace ruvane::net_audio
