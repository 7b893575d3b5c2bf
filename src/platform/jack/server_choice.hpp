#pragma once
// Which JACK server Ruvane plays on, decided once at start-up from what
// runs (server_presence.hpp), never by opening a JACK client:
//
//   1. PipeWire's JACK library already loaded (the member started Ruvane
//      with pw-jack, or put it in front with LD_LIBRARY_PATH): PipeWire,
//      if this user's PipeWire runs; that library reaches no jackd.
//   2. The member's jackd runs (the server JACK_DEFAULT_SERVER names, else
//      "default"): jackd.
//   3. This user's PipeWire runs: PipeWire, through its JACK layer.
//   4. Otherwise none: the jam screen says that no driver was found.
//
// Plain data and a pure function: any thread.

#include <string>
#include <string_view>

#include "platform/jack/server_presence.hpp"

namespace ruvane::platform {

enum class JackServerKind { jackd, pipewire, none };

// "jackd", "pipewire", "none": as the log writes them.
std::string_view jack_server_kind_name(JackServerKind kind);

struct JackServerFacts {
  // Whether this process's libjack is PipeWire's JACK layer.
  bool pipewire_library_loaded = false;
  ServerPresence jackd;
  ServerPresence pipewire;
};

struct JackServerChoice {
  JackServerKind server = JackServerKind::none;
  std::string reason;  // why, in words, for the log
};

JackServerChoice choose_jack_server(const JackServerFacts& facts);

}  // namespace ruvane::platform
