/*
 * Writes Meters as a JSON object with peak, buffer size and latency; to_json returns it as a fresh
 * string.
 */
#include "audio_engine/meters.hpp"

namespace ruvane::audio_engine {

void write_json(json::Writer& out, const Meters& meters) {
  out.begin_object();
  out.key("peak").f32(meters.peak);
  out.key("buffer_size").unsigned_integer(meters.buffer_size);
  out.key("latency_ms").f64(meters.latency_ms);
  out.end_object();
}

std::string to_json(const Meters& meters) {
  json::Writer out;
  write_json(out, meters);
  return out.take();
}

}  // namespace ruvane::audio_engine
