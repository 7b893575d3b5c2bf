/*
 * Builds the list in two passes over the lister's enumeration, inputs first and then outputs, so a
 * device that supports both directions appears twice, once per direction.
 */
#include "audio_engine/device_list.hpp"

namespace ruvane::audio_engine {
namespace {

void append_direction(std::vector<AudioDevice>& out, AudioDeviceLister& lister, bool input,
                      const std::optional<std::string>& default_name) {
  const auto devices = lister.devices();
  if (!devices) return;
  for (const auto& device : *devices) {
    // Devices whose name could not be read are skipped, and the default mark compares names, so
    // every device that shares the default's name gets the mark.
    if (!(input ? device.supports_input : device.supports_output) || !device.name) continue;
    out.push_back({*device.name, input, default_name && *default_name == *device.name});
  }
}

}  // namespace

std::vector<AudioDevice> list_audio_devices(AudioDeviceLister& lister) {
  const auto default_input = lister.default_input_name();
  const auto default_output = lister.default_output_name();
  std::vector<AudioDevice> list;
  append_direction(list, lister, true, default_input);
  append_direction(list, lister, false, default_output);
  return list;
}

}  // namespace ruvane::audio_engine
