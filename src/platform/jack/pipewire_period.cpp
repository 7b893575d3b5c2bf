#include "platform/jack/pipewire_period.hpp"

#include <jack/jack.h>

#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

namespace ruvane::platform {

bool jack_is_pipewire() {
  // PipeWire's layer says "... (using PipeWire 0.3.65)"; jackd2's libjack
  // gives its own version alone.
  return std::string_view(jack_get_version_string()).find("PipeWire") != std::string_view::npos;
}

std::optional<std::string> member_period_setting() {
  for (const char* name : {"PIPEWIRE_QUANTUM", "PIPEWIRE_LATENCY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return fmt::format("{}={}", name, value);
  }
  return std::nullopt;
}

}  // namespace ruvane::platform
