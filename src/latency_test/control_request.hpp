#pragma once
// Asking the sender thread to send a latency-test control code.

#include <cstdint>

#include "audio_engine/audio_engine_state.hpp"

namespace ruvane::latency_test {

// Control datagrams sent for one request.
inline constexpr std::uint32_t control_repeats_per_request = 3;

// Queues `code` for the sender: it goes out three times from the sender's
// next passes, or when a sender next runs if no peer session is open.
// Any thread; real-time safe (two atomic stores).
inline void request_control_code(audio_engine::LatencyTestState& latency, std::uint8_t code) noexcept {
  latency.control_code.store(code);
  latency.control_repeats.store(control_repeats_per_request);
}

}  // namespace ruvane::latency_test
