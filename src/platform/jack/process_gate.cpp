#include "platform/jack/process_gate.hpp"

#include <chrono>
#include <thread>

namespace ruvane::platform {
namespace {

// Short against a period (5 ms at 256 frames and 48 kHz), long enough for a
// preempted process thread of any priority to get the CPU back.
constexpr std::chrono::microseconds close_poll{100};

}  // namespace

void ProcessGate::close() noexcept {
  open_.store(false);
  while (inside_.load() != 0) std::this_thread::sleep_for(close_poll);
}

}  // namespace ruvane::platform
