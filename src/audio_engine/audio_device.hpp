#pragma once
// AudioDevice: one entry of the `list_audio_devices` reply, and the JSON
// form of the entry and of the whole list.

#include <span>
#include <string>

#include "json/writer.hpp"

namespace ruvane::audio_engine {

struct AudioDevice {
  std::string name;
  bool is_input = false;    // this entry is the device's input side
  bool is_default = false;  // the system's default device of that direction

  friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

// One entry, as an element of the list.
void write_json(json::Writer& out, const AudioDevice& device);
// The whole reply: a JSON array of the entries in order.
std::string to_json(std::span<const AudioDevice> devices);

}  // namespace ruvane::audio_engine
