#pragma once
// What the command bodies reach: the application's state objects and the
// services handed to the engine from outside. Built once at start-up (or by
// the test host) and alive for the whole process.

#include "audio_engine/audio_backends.hpp"

#include "stun/stun_settings.hpp"

#include <memory>

#include "signaling/signaling_state.hpp"

namespace ruvane::audio_engine {
struct AudioEngineState;
}

namespace ruvane::app {

struct CommandContext {
  audio_engine::AudioEngineState* engine = nullptr;
  // The STUN servers for prepare_auto_connect and test_network.
  stun::StunSettings stun_settings = stun::builtin_stun_settings();
  // The ASIO host layer and the audio-device library (none by default).
  audio_engine::AudioBackends audio = audio_engine::no_audio_backends();
  // The signaling client's state object; the asynchronous connect holds a
  // second handle while it runs.
  std::shared_ptr<signaling::SignalingState> signaling = std::make_shared<signaling::SignalingState>();
};

}  // namespace ruvane::app
