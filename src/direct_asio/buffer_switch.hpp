#pragma once
// The real-time buffer switch: the driver hands over one half of its double
// buffer, and asio_buffer_switch converts the input, feeds the monitor and
// capture rings, builds the output from the monitor and playback rings, runs
// the latency test's part, and writes the output half.
//
// BufferSwitchState holds everything one call needs. The ASIO host builds it
// once the driver's buffers exist (this allocates), registers it with the
// driver, and from then on only the driver's callback thread touches it.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "audio_engine/audio_engine_state.hpp"
#include "direct_asio/click_detector.hpp"
#include "ringbuf/ring_buffer.hpp"

namespace ruvane::direct_asio {

// The driver's two halves (index 0 and 1) of one channel, each `frames`
// signed 32-bit samples, full scale ±2^31. Owned by the driver.
using BufferHalves = std::array<std::int32_t*, 2>;

// Capacity of the engine's rings; send_buf is measured against it.
inline constexpr std::uint64_t engine_ring_capacity = 4096;

// The ring ends the callback owns for the life of the state.
struct BufferSwitchRings {
  ringbuf::RingProducer monitor_producer;
  ringbuf::RingConsumer monitor_consumer;
  std::optional<ringbuf::RingProducer> capture_producer;
  std::optional<ringbuf::RingConsumer> playback_consumer;
};

// The shared records the callback holds a reference to.
struct BufferSwitchShared {
  std::shared_ptr<audio_engine::NetCounters> counters;
  std::shared_ptr<audio_engine::LatencyTestState> latency;
  audio_engine::SharedWord channels;       // session channel count as stored
  audio_engine::SharedWord buffer_frames;  // playback target, frames per channel
};

// The engine's own words, used by address. They must outlive the state (the
// engine state lives for the whole process).
struct EngineWords {
  std::atomic<std::uint32_t>* peak;          // f32 bits, written
  const std::atomic<std::uint32_t>* volume;  // f32 bits, read
  std::atomic<std::uint32_t>* recv_buf;      // written
  std::atomic<std::uint32_t>* send_buf;      // written
  std::atomic<std::uint32_t>* skipped;       // added to

  // The words of `engine`, which must outlive every state built from them.
  // Any thread; takes addresses only.
  static EngineWords of(audio_engine::AudioEngineState& engine) noexcept {
    return {&engine.peak, &engine.volume, &engine.recv_buf, &engine.send_buf, &engine.skipped};
  }
};

// Quiet frames the click detector needs before a click: one millisecond,
// max(1, rate ÷ 1000) with the division in 32-bit floating point, truncated
// (48 at 48000 Hz, 44 at 44100 Hz). A NaN or non-positive rate gives 1.
// Any thread; real-time safe.
std::uint64_t quiet_frames_needed(double sample_rate) noexcept;

struct BufferSwitchState {
  // Builds the state for a driver whose halves hold `frames` frames: copies
  // the channel lists (at most two channels each way), allocates the four
  // blocks of 2 × frames zeros, creates callback_count and callback_failed,
  // takes last_generation from counters->generation and quiet_needed from
  // `sample_rate`. Not real-time safe (allocates); call before the driver
  // starts, on the thread that prepares the driver.
  BufferSwitchState(std::vector<BufferHalves> input_buffers,
                    std::vector<BufferHalves> output_buffers, std::uint64_t frames,
                    BufferSwitchRings rings, BufferSwitchShared shared, EngineWords engine,
                    double sample_rate);

  // Takes the driver's re-created buffers of `frames` frames (its buffer
  // size changed) and allocates new scratch blocks for them; the rings, the
  // shared records and the per-call state carry on, so the stream goes on
  // where it was. Not real-time safe (allocates); only while the driver does
  // not call back, on the thread that re-created the buffers.
  void use_buffers(std::vector<BufferHalves> input_buffers, std::vector<BufferHalves> output_buffers,
                   std::uint64_t frames);

  BufferSwitchState(BufferSwitchState&&) noexcept = default;
  BufferSwitchState& operator=(BufferSwitchState&&) noexcept = default;
  BufferSwitchState(const BufferSwitchState&) = delete;
  BufferSwitchState& operator=(const BufferSwitchState&) = delete;
  ~BufferSwitchState() = default;

  std::vector<BufferHalves> input_buffers;
  std::vector<BufferHalves> output_buffers;
  std::uint64_t frames;

  // Scratch blocks of 2 × frames samples each; a block of either channel
  // count fits.
  std::unique_ptr<float[]> input_block;
  std::unique_ptr<float[]> test_block;
  std::unique_ptr<float[]> mix_block;
  std::unique_ptr<float[]> playback_block;

  std::shared_ptr<audio_engine::NetCounters> counters;
  std::shared_ptr<audio_engine::LatencyTestState> latency;
  audio_engine::SharedWord channels;
  audio_engine::SharedWord buffer_frames;

  ringbuf::RingProducer monitor_producer;
  ringbuf::RingConsumer monitor_consumer;
  std::optional<ringbuf::RingProducer> capture_producer;
  std::optional<ringbuf::RingConsumer> playback_consumer;

  std::atomic<std::uint32_t>* peak;
  const std::atomic<std::uint32_t>* volume;
  std::atomic<std::uint32_t>* recv_buf;
  std::atomic<std::uint32_t>* send_buf;
  std::atomic<std::uint32_t>* skipped;

  // Shared with the host's watchdog, which reads both (any thread).
  std::shared_ptr<std::atomic<std::uint32_t>> callback_count;
  std::shared_ptr<std::atomic<bool>> callback_failed;

  // Per-call state, touched only by the callback.
  std::optional<std::chrono::steady_clock::time_point> last_callback_at;
  std::optional<std::chrono::steady_clock::time_point> underrun_at;
  std::uint32_t last_generation;
  std::uint64_t last_channels = 0;
  std::uint64_t last_target = 0;
  bool primed = false;
  bool last_test_mode = false;
  ClickDetector click_detector;  // quiet_run, quiet_needed, click_state
};

// One buffer switch: processes half `buffer_index` (0 or 1) of the driver's
// buffers. Any other index marks the state failed; a failed state only
// counts later calls. Driver callback thread only, one call at a time.
// Real-time safe: no lock, no allocation, no system call but the clock.
void asio_buffer_switch(BufferSwitchState& state, std::int64_t buffer_index) noexcept;

// The same with the call's instant given instead of read from the clock
// (the gap, underrun and rebuffer measures use it; latency-test time stamps
// still read the clock). Lets tests drive time. Real-time safe.
void asio_buffer_switch_at(BufferSwitchState& state, std::int64_t buffer_index,
                           std::chrono::steady_clock::time_point now) noexcept;

}  // namespace ruvane::direct_asio
