#pragma once
// The audio services for a name: "jack" (the product's JACK host),
// "virtual" (the virtual test driver) or "none" (no drivers). Every choice
// lists devices through RtAudio. Call at start-up.

#include <optional>
#include <string_view>

#include "audio_engine/audio_backends.hpp"

namespace ruvane::platform {

// None for an unknown name.
std::optional<audio_engine::AudioBackends> make_audio_backend(std::string_view name);

}  // namespace ruvane::platform
