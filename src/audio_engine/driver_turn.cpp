#include "audio_engine/driver_turn.hpp"

#include <chrono>

#include "log/log.hpp"

namespace ruvane::audio_engine {
namespace {

// How often a waiting run looks whether it was stopped meanwhile.
constexpr std::chrono::milliseconds stop_poll{20};

}  // namespace

std::unique_lock<std::timed_mutex> DriverTurn::take(const RunGate& run) {
  std::unique_lock turn(turn_, std::defer_lock);
  bool said = false;
  while (!turn.try_lock_for(stop_poll)) {
    if (!run.running()) return {};
    if (!said) {
      log::info(log::targets::audio_engine, "Waiting for the stopped audio run to release its driver");
      said = true;
    }
  }
  // Stopped as the turn came: the next run's, not this one's.
  if (!run.running()) return {};
  return turn;
}

}  // namespace ruvane::audio_engine
