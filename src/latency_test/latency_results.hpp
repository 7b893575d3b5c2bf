#pragma once
// The results of this side's latency test: clearing them before a test,
// ending a test with a failure text, and reading that text.

#include <optional>
#include <string>

#include "audio_engine/audio_engine_state.hpp"

namespace ruvane::latency_test {

// Clears the results before a test: completed, lost, the ten round-trip
// slots, finished, peer_responding, the click and pending flags and the
// failure text. Leaves the stamps, the control request, test_mode,
// responder_mode and running alone. Command thread (before the test thread
// starts); not real-time safe (takes the text's mutex).
void reset_latency_results(audio_engine::LatencyTestState& latency);

// Ends the test with a failure: stores `text`, then clears test_mode, sets
// finished and clears running, in that order, so a poller that sees the
// test ended also sees the text. Test thread; not real-time safe.
void finish_latency_test(audio_engine::LatencyTestState& latency, std::string text);

// A copy of the last test's failure text; none after a success or while a
// test runs. Any thread but the callback; not real-time safe.
std::optional<std::string> latency_error_text(audio_engine::LatencyTestState& latency);

}  // namespace ruvane::latency_test
