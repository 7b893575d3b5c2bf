#pragma once
// list_audio_devices: every input device, then every output device, each
// marked when it is the default of its direction. The command's own thread
// (the device library may wait for the audio server); not real-time safe.
// Never fails: a failing part of the device library leaves its part of the
// list out.

#include <vector>

#include "audio_engine/audio_device.hpp"
#include "audio_engine/device_lister.hpp"

namespace ruvane::audio_engine {

std::vector<AudioDevice> list_audio_devices(AudioDeviceLister& lister);

}  // namespace ruvane::audio_engine
