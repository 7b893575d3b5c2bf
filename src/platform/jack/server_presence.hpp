#pragma once
// Whether a JACK server runs, told without opening a JACK client: by the
// socket it listens on. A socket file with nobody listening (a server that
// was killed) counts as no server; one whose backlog is full counts as a
// server that runs but is busy.
//
// jackd2 listens on /dev/shm/jack_<server>_<effective uid>_0 (with '/' and
// '\' in the name made '_'), or /dev/shm/jack_<server>_0 when
// JACK_PROMISCUOUS_SERVER is set.
//
// A client of PipeWire's JACK layer connects where libpipewire connects:
// the remote PIPEWIRE_REMOTE names, else the JACK server name the client
// asks for (unless it is "default"), else "pipewire-0"; an absolute name is
// the socket itself, any other is looked for in the first of
// PIPEWIRE_RUNTIME_DIR, XDG_RUNTIME_DIR and USERPROFILE that is set, then
// in /run/pipewire (a system-wide daemon).
//
// Every function here may be called from any thread, not from the
// real-time callback (they read the environment and make system calls).

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ruvane::platform {

// Reads an environment variable: nullptr when it is not set.
using EnvironmentLookup = std::function<const char*(const char*)>;

// The process's own environment.
const char* process_environment(const char* name);

// The socket jackd2 listens on for `server`, run by the user `uid`.
std::string jackd_socket_path(std::string_view server, unsigned uid, const EnvironmentLookup& environment);

// The sockets a client of PipeWire's JACK layer asking for `jack_server`
// tries, in its order.
std::vector<std::string> pipewire_socket_paths(std::string_view jack_server,
                                               const EnvironmentLookup& environment);

// Whether something listens on the socket at `path` (a connection is made
// and closed at once; nothing is sent).
bool socket_answers(const std::string& path);

struct ServerPresence {
  bool running = false;
  // The socket that answered; when none did, the first one looked at.
  std::string socket;
};

// The member's jackd for `server`, in this process's environment.
ServerPresence jackd_presence(std::string_view server);

// The PipeWire daemon that this process's JACK client asking for
// `jack_server` would reach through PipeWire's JACK layer.
ServerPresence pipewire_presence(std::string_view jack_server);

}  // namespace ruvane::platform
