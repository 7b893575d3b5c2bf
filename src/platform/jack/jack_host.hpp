#pragma once
// The product's ASIO host layer on JACK. A reachable JACK server (the one
// JACK_DEFAULT_SERVER names, else "default"; PipeWire's JACK included) is
// listed as one driver, "JACK (<server>)"; the scan tells whether it runs
// by its socket, for the JACK library this process has loaded (jackd2's or
// PipeWire's: server_presence.hpp), and opens no client. Loading the driver
// opens the run's one client (never starting a server); its channels are
// the server's physical capture and playback ports; its buffer size is the
// server's period (on PipeWire, the period the client asks for as it opens:
// pipewire_period.hpp). The process callback converts the float ports to
// the 32-bit integer halves, calls the buffer switch with the half index
// (0, 1, 0, ...) and converts the output back. When the server goes away
// the callbacks simply stop.
//
// Every call that waits for the server (the driver's client open, port
// registration, activation and port connection; the first process cycle
// after activation) runs under a StepWatch: a server slow to answer is
// named in the log while we wait, with the time the step took once it is
// done (step_watch.hpp).
//
// libjack's own error and info printing is silenced once a host exists.

#include <memory>
#include <string>

#include "direct_asio/host_layer.hpp"

namespace ruvane::platform {

// The server a client of this process connects to.
std::string jack_server_name();

// The driver name under which that server is listed.
std::string jack_driver_name();

// A new host object; matches direct_asio::MakeAsioHost. Any thread.
std::unique_ptr<direct_asio::AsioHost> make_jack_host();

}  // namespace ruvane::platform
