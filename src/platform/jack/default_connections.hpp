#pragma once
// The connections a run makes at its first start: our ports to the
// server's first physical ports, index by index. The connection keeper
// makes the same ones to a sound card that takes the place of a gone one.

#include <jack/jack.h>

#include <string>
#include <vector>

namespace ruvane::platform {

// One connection between one of our ports and a device's port, by the
// device port's full name.
struct DefaultConnection {
  jack_port_t* own = nullptr;
  std::string device;
  bool input = false;  // from the device's port to ours
};

// Names of the server's physical ports in one direction (capture: the
// ports we read from; playback: the ports we write to), in the server's
// order. Any thread but JACK's own; not real-time safe.
std::vector<std::string> physical_ports(jack_client_t* client, bool capture);

// Connects our ports to the physical ports of the same index; the
// connections made. A refused connection leaves that port unconnected.
// Any thread but JACK's own (jack_connect from a notice callback deadlocks
// jackd); not real-time safe.
std::vector<DefaultConnection> connect_by_index(jack_client_t* client, const std::vector<jack_port_t*>& ours,
                                                const std::vector<std::string>& physical, bool input);

}  // namespace ruvane::platform
