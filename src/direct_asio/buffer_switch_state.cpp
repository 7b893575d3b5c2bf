/*
 * Builds and resizes the buffer switch's state off the real-time thread. The constructor moves in
 * the driver's channel lists, rings, shared records and engine word addresses, allocates four
 * zeroed scratch blocks and sets the click detector's quiet threshold from the sample rate.
 * use_buffers later replaces only the channel lists, the frame count and the blocks.
 */
#include <cmath>
#include <limits>
#include <utility>

#include "direct_asio/buffer_switch.hpp"

namespace ruvane::direct_asio {

std::uint64_t quiet_frames_needed(double sample_rate) noexcept {
  // The rate becomes a float before the division and is then truncated: 44100 gives 44.1 and then
  // 44, and 48000 gives 48.
  const float per_millisecond = std::trunc(static_cast<float>(sample_rate) / 1000.0F);
  // Rates below 1000 Hz, zero and negative rates also give 1 here.
  if (!(per_millisecond >= 1.0F)) return 1;  // also NaN
  // 2^64 as a float; anything at or above it does not fit.
  if (per_millisecond >= 18446744073709551616.0F) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(per_millisecond);
}

namespace {

std::unique_ptr<float[]> zeroed_block(std::uint64_t frames) {
  // make_unique for an array value-initialises it, so every sample starts at 0.0, and 2 × frames
  // holds an interleaved stereo block.
  return std::make_unique<float[]>(static_cast<std::size_t>(2 * frames));
}

}  // namespace

BufferSwitchState::BufferSwitchState(std::vector<BufferHalves> input_buffers_in,
                                     std::vector<BufferHalves> output_buffers_in,
                                     std::uint64_t frames_in, BufferSwitchRings rings,
                                     BufferSwitchShared shared, EngineWords engine,
                                     double sample_rate)
    : input_buffers(std::move(input_buffers_in)),
      output_buffers(std::move(output_buffers_in)),
      frames(frames_in),
      input_block(zeroed_block(frames_in)),
      test_block(zeroed_block(frames_in)),
      mix_block(zeroed_block(frames_in)),
      playback_block(zeroed_block(frames_in)),
      counters(std::move(shared.counters)),
      latency(std::move(shared.latency)),
      channels(std::move(shared.channels)),
      buffer_frames(std::move(shared.buffer_frames)),
      monitor_producer(std::move(rings.monitor_producer)),
      monitor_consumer(std::move(rings.monitor_consumer)),
      capture_producer(std::move(rings.capture_producer)),
      playback_consumer(std::move(rings.playback_consumer)),
      peak(engine.peak),
      volume(engine.volume),
      recv_buf(engine.recv_buf),
      send_buf(engine.send_buf),
      skipped(engine.skipped),
      callback_count(std::make_shared<std::atomic<std::uint32_t>>(0)),
      callback_failed(std::make_shared<std::atomic<bool>>(false)),
      last_generation(counters->generation.load(std::memory_order_acquire)) {
  // The detector starts with quiet_needed 1, so it is set here after the members exist; quiet_run
  // and click_state keep their zero start.
  click_detector.quiet_needed = quiet_frames_needed(sample_rate);
}

void BufferSwitchState::use_buffers(std::vector<BufferHalves> input_buffers_in,
                                    std::vector<BufferHalves> output_buffers_in,
                                    std::uint64_t frames_in) {
  input_buffers = std::move(input_buffers_in);
  output_buffers = std::move(output_buffers_in);
  frames = frames_in;
  // Each block is replaced and the old one freed, so the block sizes follow the new frame count;
  // primed, the generation and the click detector keep their values.
  input_block = zeroed_block(frames_in);
  test_block = zeroed_block(frames_in);
  mix_block = zeroed_block(frames_in);
  playback_block = zeroed_block(frames_in);
}

}  // namespace ruvane::direct_asio
