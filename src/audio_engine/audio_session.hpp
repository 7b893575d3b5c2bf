#pragma once
// Starting and stopping an audio session: start_audio creates the three
// sample rings, starts the audio thread "ruvane-asio" (the ASIO host), waits
// half a second and records a start failure; stop_audio cuts the run off
// from the engine and lets its thread go without waiting for it, since a
// frozen or dying audio server may hold that thread for any time. Main
// thread (command interface), one call at a time; start blocks 500 ms, stop
// at most for one buffer switch, never for the server.

#include <chrono>
#include <expected>
#include <string>

#include "audio_engine/audio_engine_state.hpp"
#include "direct_asio/host_layer.hpp"

namespace ruvane::audio_engine {

inline constexpr std::uint64_t engine_ring_request = 4096;
inline constexpr std::chrono::milliseconds start_wait{500};

// Does nothing when audio already runs. Otherwise a fresh session: new
// rings, run flag and audio thread, and asio_error cleared. The new thread
// opens its driver once the stopped runs have let theirs go (driver_turn.hpp);
// the call never waits for that. A driver that
// fails within the wait leaves its text in asio_error, as does a driver that
// stalls later (the watchdog's warning); the session counts as running all
// the same. Fails only when the thread cannot be created (the system's error
// text); `running` then stays false.
std::expected<void, std::string> start_audio(AudioEngineState& engine,
                                             const direct_asio::MakeAsioHost& make_host);

// Clears the run flag and cuts the run off (run_gate.hpp): from here on its
// callback plays silence and its thread writes nothing into the engine.
// Hands the audio thread to the engine's stopped threads, which it leaves
// once its driver is stopped and released, and marks audio stopped. Always
// succeeds, also when audio was not running.
void stop_audio(AudioEngineState& engine);

}  // namespace ruvane::audio_engine
