#include "audio_engine/driver_turn.hpp"

#include <chrono>

#include "log/log.hpp"

namespace ruvane::audio_engine {
namespace {

// How often a waiting run looks whether it was stopped meanwhile.
constexpr std::chrono::milliseconds stop_poll{20};

}  // namespace

DriverTurn::Held DriverTurn::take(const RunGate& run) {
  std::unique_lock lock(mutex_);
  bool said = false;
  while (taken_ && run.running()) {
    if (!said) {
      log::info(log::targets::audio_engine, "Waiting for the stopped audio run to release its driver");
      said = true;
    }
    given_back_.wait_for(lock, stop_poll);
  }
  // Stopped before the turn came: the next run's, not this one's.
  if (!run.running()) return {};
  taken_ = true;
  return Held(*this);
}

DriverTurn::Held::~Held() {
  if (turn_ == nullptr) return;
  {
    std::lock_guard lock(turn_->mutex_);
    turn_->taken_ = false;
  }
  turn_->given_back_.notify_all();
}

}  // namespace ruvane::audio_engine
