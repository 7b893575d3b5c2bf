#pragma once
// The JACK server for this run, settled at start-up (server_choice.hpp says
// which one). A process links jackd2's libjack; when the choice is PipeWire,
// the program starts itself again (exec, same process id, arguments and
// environment) with PipeWire's JACK library folder in front of
// LD_LIBRARY_PATH, as pw-jack does, and a mark in the environment that
// keeps it from doing so twice. The restarted program removes the mark and
// leaves LD_LIBRARY_PATH as it is (a program it starts finds PipeWire's JACK
// library too, as under pw-jack); nothing else in the environment changes.
//
// The log (ruvane_app::direct_asio) says which server was chosen and why:
//
//   INFO JACK server chosen server=pipewire reason=no jackd runs; this user's PipeWire does
//        jackd_socket=/dev/shm/jack_default_1000_0 pipewire_socket=/run/user/1000/pipewire-0
//        library=/usr/lib/x86_64-linux-gnu/libjack.so.0
//   INFO Starting again with PipeWire's JACK library in front library_dir=...
//   INFO Started again with PipeWire's JACK library library=.../pipewire-0.3/jack/libjack.so.0
//
// and, when PipeWire's JACK library is missing (Debian package
// pipewire-jack) or the restart fails, a warning, after which the program
// goes on with the JACK library it has.

namespace ruvane::platform {

// Main thread, once, early at start-up: after the log is installed, before
// any other thread starts and before any JACK client is opened. Returns
// when this process plays on the chosen server (or cannot do better);
// otherwise the process image is replaced.
void choose_jack_server_at_start();

}  // namespace ruvane::platform
