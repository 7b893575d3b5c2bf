#include "audio_engine/run_gate.hpp"

#include <chrono>
#include <thread>

namespace ruvane::audio_engine {
namespace {

// Short against a buffer switch; a writer inside never stays long. The
// stopping thread sleeps between its looks, so a writer on the same CPU at
// a lower priority gets the CPU to finish.
constexpr std::chrono::microseconds leave_poll{100};

}  // namespace

void RunGate::cut_off() {
  running_->store(false);
  {
    std::lock_guard lock(wake_mutex_);
    if (wake_) wake_();
  }
  while (inside_.load() != 0) std::this_thread::sleep_for(leave_poll);
}

RunGate::WakeRegistration RunGate::wake_on_cut_off(std::function<void()> wake) {
  std::lock_guard lock(wake_mutex_);
  wake_ = std::move(wake);
  if (!running()) wake_();
  return WakeRegistration(*this);
}

RunGate::WakeRegistration::~WakeRegistration() {
  std::lock_guard lock(gate_->wake_mutex_);
  gate_->wake_ = nullptr;
}

}  // namespace ruvane::audio_engine
