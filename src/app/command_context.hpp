#pragma once
// What the command bodies reach: the application's state objects and the
// services handed to the engine from outside. Built once at start-up (or by
// the test host) and alive for the whole process.

namespace ruvane::audio_engine {
struct AudioEngineState;
}

namespace ruvane::app {

struct CommandContext {
  audio_engine::AudioEngineState* engine = nullptr;
};

}  // namespace ruvane::app
