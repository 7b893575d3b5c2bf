#pragma once
// The period of a JACK client on PipeWire. PipeWire's JACK layer takes a
// client's period from the environment as the client opens:
// PIPEWIRE_QUANTUM=FRAMES/RATE holds the whole graph at FRAMES while the
// client runs, PIPEWIRE_LATENCY=FRAMES/RATE asks for it. A desktop program
// has neither, and gets the desktop's default quantum (1024 frames on most),
// four times the latency of a period fit for playing together. So the
// driver's client asks for jam_period_frames at the server's own rate,
// unless the member set either variable. Under jackd nothing is asked: the
// server's period is the one set when it was started.

#include <optional>
#include <string>

namespace ruvane::platform {

inline constexpr unsigned jam_period_frames = 256;

// The variable that holds the request.
inline constexpr const char* pipewire_quantum_variable = "PIPEWIRE_QUANTUM";

// Whether this process's libjack is PipeWire's JACK layer. Any thread.
bool jack_is_pipewire();

// The member's own period setting as "NAME=value" (PIPEWIRE_QUANTUM first,
// then PIPEWIRE_LATENCY), or none. Any thread.
std::optional<std::string> member_period_setting();

// The value of PIPEWIRE_QUANTUM that asks for jam_period_frames at `rate`:
// "256/48000". The rate must be the server's: PipeWire's JACK layer reports
// the asked rate to its client whatever the graph runs at.
std::string jam_period_request(unsigned rate);

}  // namespace ruvane::platform
