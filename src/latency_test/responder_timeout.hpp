#pragma once
// Leaving responder mode when the bandmate's latency test has gone quiet.

#include <chrono>

#include "audio_engine/audio_engine_state.hpp"

namespace ruvane::latency_test {

// Idle time after which a responder leaves test mode.
inline constexpr std::chrono::nanoseconds responder_timeout = std::chrono::seconds(5);

// If responder mode is on and no test activity was seen for more than 5 s:
// logs a warning, takes responder_mode and, if it was set, clears
// test_mode. Called by the ASIO watchdog on "ruvane-asio" every 500 ms;
// any thread; not real-time safe (logs).
void check_responder_timeout(audio_engine::LatencyTestState& latency);

}  // namespace ruvane::latency_test
