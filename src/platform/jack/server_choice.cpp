/*
 * Turns the gathered presence facts into one server and a reason for the log. The facts are
 * checked in a fixed order, so the loaded library outranks what runs, and jackd outranks PipeWire.
 */
#include "platform/jack/server_choice.hpp"

namespace ruvane::platform {

std::string_view jack_server_kind_name(JackServerKind kind) {
  switch (kind) {
    case JackServerKind::jackd: return "jackd";
    case JackServerKind::pipewire: return "pipewire";
    case JackServerKind::none: return "none";
  }
  // This line is reached only by a value outside the enumerators, which a cast can produce; such a
  // value reads as "none".
  return "none";
}

JackServerChoice choose_jack_server(const JackServerFacts& facts) {
  using enum JackServerKind;
  // With PipeWire's library loaded, a running jackd is ignored, because that library cannot reach
  // it.
  if (facts.pipewire_library_loaded) {
    if (facts.pipewire.running) {
      return {pipewire,
              "PipeWire's JACK library is the one loaded (pw-jack or LD_LIBRARY_PATH) and PipeWire runs"};
    }
    return {none, "PipeWire's JACK library is the one loaded (pw-jack or LD_LIBRARY_PATH) but PipeWire "
                  "does not run"};
  }
  if (facts.jackd.running && facts.pipewire.running) {
    return {jackd, "jackd runs; so does this user's PipeWire, and jackd comes first"};
  }
  if (facts.jackd.running) return {jackd, "jackd runs"};
  if (facts.pipewire.running) return {pipewire, "no jackd runs; this user's PipeWire does"};
  return {none, "neither jackd nor this user's PipeWire runs"};
}

}  // namespace ruvane::platform
