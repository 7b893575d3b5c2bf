/*
 * Maps a back-end name to its driver factory plus the RtAudio device lister; make_jack_host and
 * make_virtual_host are passed as factories, not called here.
 */
#include "platform/audio_backend.hpp"

#include "platform/jack/jack_host.hpp"
#include "platform/rtaudio/rtaudio_devices.hpp"
#include "platform/virtual/virtual_host.hpp"

namespace ruvane::platform {

std::optional<audio_engine::AudioBackends> make_audio_backend(std::string_view name) {
  std::shared_ptr<audio_engine::AudioDeviceLister> devices = make_rtaudio_lister();
  if (name == "jack") return audio_engine::AudioBackends{make_jack_host, devices};
  if (name == "virtual") return audio_engine::AudioBackends{make_virtual_host, devices};
  if (name == "none") {
    auto none = audio_engine::no_audio_backends();
    // The empty set still gets the lister.
    none.devices = devices;
    return none;
  }
  return std::nullopt;
}

}  // namespace ruvane::platform
