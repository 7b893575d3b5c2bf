#pragma once
// Audio runs take turns with the driver. The host layer loads at most one
// driver per process, and a stopped run may still hold its driver for a
// while: a frozen server keeps it in the driver's stop. A new run's audio
// thread waits here until every earlier run has let its driver go; the
// commands never wait for it.

#include <condition_variable>
#include <mutex>
#include <utility>

#include "audio_engine/run_gate.hpp"

namespace ruvane::audio_engine {

class DriverTurn {
 public:
  // A run's turn while it lives; empty when the run was stopped before its
  // turn came.
  class Held {
   public:
    Held() = default;
    explicit Held(DriverTurn& turn) : turn_(&turn) {}
    Held(Held&& other) noexcept : turn_(std::exchange(other.turn_, nullptr)) {}
    Held& operator=(Held&&) = delete;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held();

    explicit operator bool() const noexcept { return turn_ != nullptr; }

   private:
    DriverTurn* turn_ = nullptr;
  };

  // The audio thread, before it touches the host layer: waits until no
  // earlier run holds the turn and holds it until the returned handle goes.
  // Logs once when it has to wait. Blocks; not real-time safe.
  Held take(const RunGate& run);

 private:
  std::mutex mutex_;
  std::condition_variable given_back_;
  bool taken_ = false;
};

}  // namespace ruvane::audio_engine
