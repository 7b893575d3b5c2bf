#pragma once
// Meters: the reply of `get_meters`, and its JSON form.

#include <cstdint>
#include <string>

#include "json/writer.hpp"

namespace ruvane::audio_engine {

struct Meters {
  float peak = 0.0F;             // largest absolute input sample of the last block
  std::uint32_t buffer_size = 0; // ASIO buffer size, frames
  double latency_ms = 0.0;       // (2 × buffer_size ÷ sample rate) × 1000

  friend bool operator==(const Meters&, const Meters&) = default;
};

void write_json(json::Writer& out, const Meters& meters);
std::string to_json(const Meters& meters);

}  // namespace ruvane::audio_engine
