#pragma once
// The audio-device library as list_audio_devices needs it: the default
// host's default input and output devices and an enumeration of its
// devices. Given to the engine from outside (the product uses RtAudio).
// Called from list_audio_devices' own threads, which may run side by side;
// may wait for the audio server (RtAudio probes JACK); not real-time safe.

#include <optional>
#include <string>
#include <vector>

namespace ruvane::audio_engine {

struct DeviceEntry {
  std::optional<std::string> name;  // none: the name could not be read
  bool supports_input = false;
  bool supports_output = false;
};

class AudioDeviceLister {
 public:
  virtual ~AudioDeviceLister() = default;

  // The default device's name; none when there is no default device or its
  // name cannot be read.
  virtual std::optional<std::string> default_input_name() = 0;
  virtual std::optional<std::string> default_output_name() = 0;
  // Every device of the host in enumeration order; none when the
  // enumeration fails.
  virtual std::optional<std::vector<DeviceEntry>> devices() = 0;
};

}  // namespace ruvane::audio_engine
