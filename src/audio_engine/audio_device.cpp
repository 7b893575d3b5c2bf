/*
 * Writes audio devices as JSON: each device becomes an object of its name and its two flags, and a
 * list becomes an array of those objects in the given order.
 */
#include "audio_engine/audio_device.hpp"

namespace ruvane::audio_engine {

void write_json(json::Writer& out, const AudioDevice& device) {
  out.begin_object();
  out.key("name").string(device.name);
  out.key("is_input").boolean(device.is_input);
  out.key("is_default").boolean(device.is_default);
  out.end_object();
}

// An empty span gives an empty array.
std::string to_json(std::span<const AudioDevice> devices) {
  json::Writer out;
  out.begin_array();
  for (const auto& device : devices) write_json(out, device);
  out.end_array();
  return out.take();
}

}  // namespace ruvane::audio_engine
