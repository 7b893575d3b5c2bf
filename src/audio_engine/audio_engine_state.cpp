#include "audio_engine/audio_engine_state.hpp"

#include "common/shared_words.hpp"

namespace ruvane::audio_engine {

AudioEngineState::AudioEngineState()
    : counters(std::make_shared<NetCounters>()),
      buffer_frames(std::make_shared<std::atomic<std::uint32_t>>(initial_buffer_frames)),
      latency(std::make_shared<LatencyTestState>()),
      driver_in_use(std::make_shared<Guarded<OptionalText>>()),
      channels(std::make_shared<std::atomic<std::uint32_t>>(1)) {
  store_f32(peak, 0.0F);
  store_f32(volume, initial_volume);
}

// The product's state lives until the process ends; states made by tests
// stop whatever threads they still own, and wait for them, before they go.
AudioEngineState::~AudioEngineState() {
  if (auto run = audio_running.exchange(nullptr)) run->cut_off();
  if (auto flag = net_running.exchange(nullptr)) flag->store(false);
  if (auto thread = audio_thread.exchange(std::nullopt)) stopped_audio_threads.hand_over(std::move(*thread));
  stopped_audio_threads.join_all();
  for (auto& thread : net_threads.exchange({})) {
    if (thread.joinable()) thread.join();
  }
}

}  // namespace ruvane::audio_engine
