#pragma once
// Small pieces both network threads use.

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <span>

#include "audio_engine/audio_engine_state.hpp"

namespace ruvane::net_audio {

// The peer's address, copied under the cell's read lock. Any thread; not
// real-time safe (takes a lock).
inline SocketAddressV4 read_peer(audio_engine::PeerAddress& peer) {
  std::shared_lock lock(peer.lock);
  return peer.address;
}

// Largest absolute sample, NaN samples not counted. Any thread; pure.
inline float peak_of(std::span<const float> samples) noexcept {
  float peak = 0.0F;
  for (const float s : samples) {
    const float magnitude = std::fabs(s);
    if (magnitude > peak) peak = magnitude;  // false for NaN
  }
  return peak;
}

// An optional monotonic instant. (std::optional of a time point trips
// g++ 12's maybe-uninitialized warning in the network loops.)
class OptionalInstant {
 public:
  using Clock = std::chrono::steady_clock;
  bool has_value() const noexcept { return set_; }
  explicit operator bool() const noexcept { return set_; }
  Clock::time_point operator*() const noexcept { return at_; }
  void reset() noexcept { set_ = false; }
  OptionalInstant& operator=(Clock::time_point at) noexcept {
    at_ = at;
    set_ = true;
    return *this;
  }

 private:
  Clock::time_point at_{};
  bool set_ = false;
};

// Whether a per-packet event falls on the log rhythm: numbers below 4 and
// every multiple of 5000.
constexpr bool on_packet_log_rhythm(std::uint32_t number) noexcept {
  return number < 4 || number % 5000 == 0;
}

}  // namespace ruvane::net_audio
