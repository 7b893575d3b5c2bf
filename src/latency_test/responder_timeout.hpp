#pragma once
// Leaving responder mode when the bandmate's latency test has gone quiet.

#include <chrono>
#include <cstdint>

#include "audio_engine/audio_engine_state.hpp"

namespace ruvane::latency_test {

// Idle time after which a responder leaves test mode.
inline constexpr std::chrono::nanoseconds responder_timeout = std::chrono::seconds(5);

// If responder mode is on and no test activity was seen for more than 5 s:
// logs the warning "Latency test responder timed out, leaving test mode",
// takes responder_mode and, if it was set, clears test_mode. Called by the
// ASIO watchdog on "ruvane-asio" every 500 ms; any thread but the callback;
// not real-time safe (logs).
void check_responder_timeout(audio_engine::LatencyTestState& latency);

// The same check at `now_ns` (nanoseconds since the state's time_base); an
// activity stamp later than `now_ns` counts as no idle time.
void check_responder_timeout_at(audio_engine::LatencyTestState& latency, std::uint64_t now_ns);

}  // namespace ruvane::latency_test
