#pragma once
// The audio services the engine takes from outside: the ASIO host layer
// and the audio-device library. The product passes JACK and RtAudio; the
// test host and tests pass their own. The default is a machine without
// any: no drivers and no devices.

#include <memory>

#include "audio_engine/device_lister.hpp"
#include "direct_asio/host_layer.hpp"

namespace ruvane::audio_engine {

struct AudioBackends {
  direct_asio::MakeAsioHost make_asio_host;
  std::shared_ptr<AudioDeviceLister> devices;
};

// A host that lists no driver, and a lister that finds no device.
AudioBackends no_audio_backends();

}  // namespace ruvane::audio_engine
