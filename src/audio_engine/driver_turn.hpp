#pragma once
// Audio runs take turns with the driver. The host layer loads at most one
// driver per process, and a stopped run may still hold its driver for a
// while: a frozen server keeps it in the driver's stop. A new run's audio
// thread waits here until every earlier run has let its driver go; the
// commands never wait for it.

#include <mutex>

#include "audio_engine/run_gate.hpp"

namespace ruvane::audio_engine {

class DriverTurn {
 public:
  // The audio thread, before it touches the host layer: waits until no
  // earlier run holds the turn and holds it until the returned lock goes.
  // The lock is empty when `run` was stopped first. Logs once when it has
  // to wait. Blocks; not real-time safe.
  std::unique_lock<std::timed_mutex> take(const RunGate& run);

 private:
  std::timed_mutex turn_;
};

}  // namespace ruvane::audio_engine
