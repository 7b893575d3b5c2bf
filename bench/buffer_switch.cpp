// The buffer switch's cost per call at 64, 256 and 1024 frames, mono and
// stereo sessions, two inputs and two outputs, against a playback ring that
// is kept full.
//
// Before each call the playback ring is topped up to its full 4096 samples
// (the far end of the ring is held here, as the receiver would hold it), so
// every call runs the whole path: input fold, peak, monitor and capture
// pushes, backlog trim (skip down to the target), pop, mix and output
// conversion. The capture ring is emptied with skip between calls. Only the
// call itself is timed (manual timing around it, which adds one clock read,
// some 20 ns); the refill and the draining are outside.
//
// Reported: time per call, and period_fraction = time per call ÷ the buffer
// period at 48000 Hz (frames / 48000 s).

#include <benchmark/benchmark.h>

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

namespace {

using ruvane::audio_engine::AudioEngineState;
using ruvane::direct_asio::BufferHalves;
using ruvane::direct_asio::BufferSwitchRings;
using ruvane::direct_asio::BufferSwitchShared;
using ruvane::direct_asio::BufferSwitchState;
using ruvane::direct_asio::EngineWords;
using ruvane::ringbuf::RingBuffer;

constexpr double sample_rate = 48000.0;
constexpr std::uint64_t ring_capacity = 4096;

void BM_BufferSwitch(benchmark::State& bench) {
  const auto frames = static_cast<std::uint64_t>(bench.range(0));
  const auto channels = static_cast<std::uint32_t>(bench.range(1));

  AudioEngineState engine;
  engine.channels->store(channels);
  engine.buffer_frames->store(256);

  // Two input and two output channels with a signal in every half.
  std::array<std::array<std::vector<std::int32_t>, 2>, 2> inputs;
  std::array<std::array<std::vector<std::int32_t>, 2>, 2> outputs;
  std::vector<BufferHalves> input_pointers;
  std::vector<BufferHalves> output_pointers;
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::size_t h = 0; h < 2; ++h) {
      inputs[c][h].resize(frames);
      for (std::uint64_t i = 0; i < frames; ++i) {
        inputs[c][h][i] = static_cast<std::int32_t>((i * 2654435761U) & 0x3FFFFFFF) - (1 << 29);
      }
      outputs[c][h].assign(frames, 0);
    }
    input_pointers.push_back({inputs[c][0].data(), inputs[c][1].data()});
    output_pointers.push_back({outputs[c][0].data(), outputs[c][1].data()});
  }

  auto [monitor_producer, monitor_consumer] = RingBuffer::create(ring_capacity);
  auto [capture_producer, capture_consumer] = RingBuffer::create(ring_capacity);
  auto [playback_producer, playback_consumer] = RingBuffer::create(ring_capacity);
  BufferSwitchState state(
      std::move(input_pointers), std::move(output_pointers), frames,
      BufferSwitchRings{std::move(monitor_producer), std::move(monitor_consumer),
                        std::move(capture_producer), std::move(playback_consumer)},
      BufferSwitchShared{engine.counters, engine.latency, engine.channels, engine.buffer_frames},
      EngineWords::of(engine), sample_rate);

  const std::vector<float> refill(ring_capacity, 0.25F);
  double total_seconds = 0.0;
  std::uint64_t total_skipped = 0;
  std::int64_t half = 0;
  for (auto _ : bench) {
    playback_producer.push(std::span<const float>(refill).first(playback_producer.free_space()));
    capture_consumer.skip(capture_consumer.available());

    const std::uint32_t skipped_before = engine.skipped.load();
    const auto start = std::chrono::steady_clock::now();
    ruvane::direct_asio::asio_buffer_switch(state, half);
    const auto stop = std::chrono::steady_clock::now();
    total_skipped += engine.skipped.load() - skipped_before;  // the u32 word wraps

    const double seconds = std::chrono::duration<double>(stop - start).count();
    bench.SetIterationTime(seconds);
    total_seconds += seconds;
    half ^= 1;
  }
  benchmark::DoNotOptimize(outputs[0][0].data());

  const double period_seconds = static_cast<double>(frames) / sample_rate;
  const double per_call = total_seconds / static_cast<double>(bench.iterations());
  bench.counters["period_fraction"] = per_call / period_seconds;
  // The trim must have run on every call; a benchmark that stopped
  // exercising it would be measuring something else.
  bench.counters["skipped_per_call"] =
      static_cast<double>(total_skipped) / static_cast<double>(bench.iterations());
}

BENCHMARK(BM_BufferSwitch)
    ->ArgNames({"frames", "channels"})
    ->ArgsProduct({{64, 256, 1024}, {1, 2}})
    ->UseManualTime()
    ->Unit(benchmark::kNanosecond);

}  // namespace
