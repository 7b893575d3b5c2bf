#pragma once
// A BufferSwitchState over int32 buffer halves owned by the test, with the
// far ends of the capture and playback rings kept here, so a test can call
// the buffer switch by hand and look at everything it touched. The clock is
// the rig's own: it moves only when a test advances it.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "audio_engine/audio_engine_state.hpp"
#include "common/shared_words.hpp"
#include "direct_asio/buffer_switch.hpp"
#include "ringbuf/ring_buffer.hpp"

namespace ruvane::direct_asio::testing {

struct RigOptions {
  std::uint64_t frames = 64;
  std::size_t inputs = 1;
  std::size_t outputs = 2;
  double sample_rate = 48000.0;
  bool capture = true;
  bool playback = true;
  std::uint32_t channels = 1;
  std::uint32_t buffer_frames = 768;
  float volume = 1.0F;
  std::uint32_t generation = 0;
  bool test_mode = false;
};

// Written into every output sample at the start, to see what was left alone.
inline constexpr std::int32_t untouched = 0x5EADBEEF;

class BufferSwitchRig {
 public:
  using Clock = std::chrono::steady_clock;
  using Halves = std::array<std::vector<std::int32_t>, 2>;

  explicit BufferSwitchRig(RigOptions options = {}) : frames(options.frames) {
    engine.channels->store(options.channels);
    engine.buffer_frames->store(options.buffer_frames);
    store_f32(engine.volume, options.volume);
    engine.counters->generation.store(options.generation);
    engine.latency->test_mode.store(options.test_mode);

    std::vector<BufferHalves> input_pointers;
    inputs.resize(options.inputs);
    for (Halves& channel : inputs) {
      for (auto& half : channel) half.assign(frames, 0);
      input_pointers.push_back({channel[0].data(), channel[1].data()});
    }
    std::vector<BufferHalves> output_pointers;
    outputs.resize(options.outputs);
    for (Halves& channel : outputs) {
      for (auto& half : channel) half.assign(frames, untouched);
      output_pointers.push_back({channel[0].data(), channel[1].data()});
    }

    auto [monitor_producer, monitor_consumer] = ringbuf::RingBuffer::create(4096);
    BufferSwitchRings rings{std::move(monitor_producer), std::move(monitor_consumer), std::nullopt,
                            std::nullopt};
    if (options.capture) {
      auto [producer, consumer] = ringbuf::RingBuffer::create(4096);
      rings.capture_producer.emplace(std::move(producer));
      capture.emplace(std::move(consumer));
    }
    if (options.playback) {
      auto [producer, consumer] = ringbuf::RingBuffer::create(4096);
      playback.emplace(std::move(producer));
      rings.playback_consumer.emplace(std::move(consumer));
    }
    state = std::make_unique<BufferSwitchState>(
        std::move(input_pointers), std::move(output_pointers), frames, std::move(rings),
        BufferSwitchShared{engine.counters, engine.latency, engine.channels, engine.buffer_frames},
        EngineWords::of(engine), options.sample_rate);
  }

  void call(std::int64_t half = 0) { asio_buffer_switch_at(*state, half, now); }
  void advance(std::chrono::milliseconds by) { now += by; }

  // Every sample of input channel `channel`, both halves.
  void set_input(std::size_t channel, std::int32_t value) {
    for (auto& half : inputs[channel]) half.assign(frames, value);
  }

  std::vector<std::int32_t>& output(std::size_t channel, std::size_t half = 0) {
    return outputs[channel][half];
  }

  // Everything the capture ring holds, taken out.
  std::vector<float> drain_capture() {
    std::vector<float> out(capture->available());
    capture->pop(out);
    return out;
  }

  // Pushes `samples` into the playback ring (as the receiver would).
  void feed(std::span<const float> samples) { playback->push(samples); }
  void feed(std::uint64_t count, float value) {
    const std::vector<float> samples(count, value);
    playback->push(samples);
  }
  std::uint64_t backlog() const { return state->playback_consumer->available(); }

  // The receiver runs and has accepted a packet: underruns count.
  void receiver_streaming() {
    engine.counters->recv_alive.store(true);
    engine.counters->packets_received.store(1);
  }

  audio_engine::NetCounters& counters() { return *engine.counters; }
  audio_engine::LatencyTestState& latency() { return *engine.latency; }
  float peak() const { return load_f32(engine.peak); }

  const std::uint64_t frames;
  audio_engine::AudioEngineState engine;
  std::vector<Halves> inputs;
  std::vector<Halves> outputs;
  std::optional<ringbuf::RingConsumer> capture;
  std::optional<ringbuf::RingProducer> playback;
  std::unique_ptr<BufferSwitchState> state;
  Clock::time_point now = Clock::now();
};

}  // namespace ruvane::direct_asio::testing
