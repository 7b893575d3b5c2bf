#pragma once
// The audio-device library on RtAudio: its default API stands for the
// system's default audio host. Each call asks RtAudio afresh, so devices
// plugged in meanwhile are seen. Main thread; not real-time safe.

#include <memory>

#include "audio_engine/device_lister.hpp"

namespace ruvane::platform {

std::unique_ptr<audio_engine::AudioDeviceLister> make_rtaudio_lister();

}  // namespace ruvane::platform
