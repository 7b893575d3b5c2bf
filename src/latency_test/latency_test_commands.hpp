#pragma once
// The bodies of the three latency-test commands.

#include <expected>
#include <string>

#include "audio_engine/audio_engine_state.hpp"
#include "audio_engine/latency_test_status.hpp"

namespace ruvane::latency_test {

// Starts a test of this side against the connected bandmate on a detached
// thread "ruvane-latency-test". Fails with "Audio is not running", "Connect
// to a bandmate before testing latency", "Your bandmate is already running a
// latency test" (while answering the bandmate's test) or "Could not start
// latency test: {}" (the system's error). A test already running is left as
// it is and the call succeeds. A stopped test whose thread is still
// finishing its round (at most about 0.6 s) is waited for first.
// Command thread only; not real-time safe.
std::expected<void, std::string> start_latency_test(audio_engine::AudioEngineState& engine);

// Ends this side's test early and leaves test mode: clears running and
// test_mode and requests code 2. The test thread ends by itself; nothing is
// waited for. Never fails. Command thread only; not real-time safe.
void stop_latency_test(audio_engine::AudioEngineState& engine);

// Progress and results of this side's last test, and whether it is
// answering the bandmate's test. Never fails. Command thread (any thread
// but the callback); not real-time safe.
audio_engine::LatencyTestStatus latency_test_status(audio_engine::AudioEngineState& engine);

}  // namespace ruvane::latency_test
