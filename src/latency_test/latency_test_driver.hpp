#pragma once
// The initiator's side of a latency test: the body of the thread
// "ruvane-latency-test". It asks the bandmate into test mode, then runs up
// to ten rounds of ping click and echo, which the buffer-switch callbacks of
// both sides write and detect, and ends the test.

#include <chrono>
#include <memory>

#include "audio_engine/audio_engine_state.hpp"

namespace ruvane::latency_test {

using namespace std::chrono_literals;

inline constexpr auto handshake_wait = 1500ms;  // for the bandmate's acknowledgement
inline constexpr auto handshake_poll = 10ms;
inline constexpr auto settle_pause = 150ms;  // silence fills both paths before the first ping
inline constexpr auto echo_wait = 500ms;     // per round
inline constexpr auto echo_poll = 2ms;
inline constexpr auto round_pause = 120ms;

inline constexpr const char* no_answer_text =
    "Your bandmate did not enter test mode. Check the connection and try again.";

// Runs one test to its end on the calling thread, with the start already
// done (results reset, running and driver_alive set):
//   handshake  code 1 requested; waits up to 1.5 s for peer_responding. No
//              answer, or running cleared: code 2 requested and the test
//              finished with no_answer_text.
//   measuring  test_mode set, 150 ms pause, then rounds while running stays
//              set: ping_pending, then send_ping_click; up to 500 ms for the
//              callback to take ping_pending with the echo; a round still
//              pending is taken back here and counted lost; 120 ms pause.
//   done       test_mode cleared, code 2 requested, finished set, running
//              cleared; no failure text.
// Finally clears driver_alive: the thread touches the state no more.
// Thread "ruvane-latency-test" only (one at a time per state); blocks for
// the test's length; not real-time safe.
void latency_test_driver(std::shared_ptr<audio_engine::LatencyTestState> latency);

}  // namespace ruvane::latency_test
