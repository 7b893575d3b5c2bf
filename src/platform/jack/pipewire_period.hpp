#pragma once
// The period of a JACK client on PipeWire. A desktop program gets the
// desktop's default quantum (1024 frames on most), four times the latency
// of a period fit for playing together. So the driver's running client asks
// PipeWire for jam_period_frames (jack_set_buffer_size): the request
// belongs to the client's node and ends with it. The member's own setting
// wins: PipeWire's JACK layer reads PIPEWIRE_QUANTUM (hold the graph at a
// period) or PIPEWIRE_LATENCY (ask for one) as a client opens, and with
// either set nothing is asked. Under jackd nothing is asked: the server's
// period is the one set when it was started, or by jack_bufsize.

#include <optional>
#include <string>

namespace ruvane::platform {

inline constexpr unsigned jam_period_frames = 256;

// Whether this process's libjack is PipeWire's JACK layer. Any thread.
bool jack_is_pipewire();

// The member's own period setting as "NAME=value" (PIPEWIRE_QUANTUM first,
// then PIPEWIRE_LATENCY), or none. Any thread.
std::optional<std::string> member_period_setting();

}  // namespace ruvane::platform
