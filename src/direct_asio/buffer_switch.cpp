// The buffer switch, step by step. Everything here runs on the driver's
// callback thread and is real-time safe: no lock, no allocation, no system
// call but the clock, no logging, no exception.

#include "direct_asio/buffer_switch.hpp"

#include <algorithm>
#include <cmath>

#include "common/shared_words.hpp"
#include "direct_asio/sample_conversion.hpp"

namespace ruvane::direct_asio {

namespace {

using Clock = std::chrono::steady_clock;

// Extra backlog, in frames per channel, tolerated above the target before
// the oldest samples are dropped.
constexpr std::uint64_t trim_slack_frames = 256;

// The latency test's click: three frames, every channel.
constexpr std::array<float, 3> click_frames = {0.95F, -0.95F, 0.95F};

std::uint32_t to_word(std::uint64_t value) noexcept {
  return value > 0xFFFFFFFFU ? 0xFFFFFFFFU : static_cast<std::uint32_t>(value);
}

// A failure that must not reach the driver: recorded for the host's
// watchdog, which stops the driver; every later call returns early.
void fail(BufferSwitchState& state) noexcept {
  state.callback_failed->store(true, std::memory_order_release);
}

std::uint64_t session_channels(const BufferSwitchState& state) noexcept {
  return clamped_channels(*state.channels);
}

// Converts the input half into input_block, folded to u channels. Returns
// false when a channel would not fit the block (more than two input
// channels in a stereo session), which only a broken host can cause.
bool fold_input(BufferSwitchState& state, std::size_t half, std::uint64_t u,
                std::uint64_t count) noexcept {
  float* const block = state.input_block.get();
  std::fill_n(block, count, 0.0F);
  const std::uint64_t frames = state.frames;

  if (u == 1) {
    for (const BufferHalves& channel : state.input_buffers) {
      const std::int32_t* const samples = channel[half];
      for (std::uint64_t i = 0; i < frames; ++i) block[i] += int32_to_sample(samples[i]);
    }
    if (state.input_buffers.size() >= 2) {
      const auto n = static_cast<float>(state.input_buffers.size());
      for (std::uint64_t i = 0; i < frames; ++i) block[i] /= n;
    }
    return true;
  }

  if (state.input_buffers.size() > 2) return false;
  for (std::uint64_t c = 0; c < state.input_buffers.size(); ++c) {
    const std::int32_t* const samples = state.input_buffers[c][half];
    for (std::uint64_t j = 0; j < frames; ++j) block[c + 2 * j] = int32_to_sample(samples[j]);
  }
  if (state.input_buffers.size() == 1) {
    for (std::uint64_t j = 0; j < frames; ++j) block[2 * j + 1] = block[2 * j];
  }
  return true;
}

// Largest absolute sample; NaN samples are passed over.
float block_peak(const float* block, std::uint64_t count) noexcept {
  float p = 0.0F;
  for (std::uint64_t i = 0; i < count; ++i) {
    const float a = std::fabs(block[i]);
    if (a > p) p = a;
  }
  return p;
}

// Peak, then (outside a latency test) the monitor and capture pushes.
void feed_input(BufferSwitchState& state, std::uint64_t count, bool test) noexcept {
  const std::span<const float> block(state.input_block.get(), count);
  store_f32(*state.peak, block_peak(block.data(), count));
  if (test) return;

  state.monitor_producer.push(block);
  if (state.capture_producer) {
    const std::uint64_t free_space = state.capture_producer->free_space();
    const std::uint64_t fill = free_space > engine_ring_capacity ? 0 : engine_ring_capacity - free_space;
    state.send_buf->store(to_word(fill), std::memory_order_relaxed);
    state.capture_producer->push(block);
  }
}

// During a latency test: silence into the capture ring, with a ping click or
// else an echo click when one is requested. Needs the capture producer.
void send_test_block(BufferSwitchState& state, std::uint64_t u, std::uint64_t count) noexcept {
  float* const block = state.test_block.get();
  std::fill_n(block, count, 0.0F);
  audio_engine::LatencyTestState& latency = *state.latency;

  // A pending echo request waits while a ping is served.
  const bool ping = latency.send_ping_click.exchange(false, std::memory_order_acq_rel);
  const bool echo = !ping && latency.send_echo_click.exchange(false, std::memory_order_acq_rel);

  if (ping || echo) {
    for (std::uint64_t f = 0; f < click_frames.size(); ++f) {
      for (std::uint64_t ch = 0; ch < u; ++ch) {
        const std::uint64_t index = f * u + ch;
        if (index < count) block[index] = click_frames[f];
      }
    }
  }
  if (ping) latency.ping_sent_ns.store(latency.nanos_now(), std::memory_order_release);
  state.capture_producer->push(std::span<const float>(block, count));
}

// After a block in which the click detector found a click.
void report_click(BufferSwitchState& state) noexcept {
  audio_engine::LatencyTestState& latency = *state.latency;
  const std::uint64_t t = latency.nanos_now();
  if (latency.responder_mode.load(std::memory_order_acquire)) {
    latency.responder_activity_ns.store(t, std::memory_order_relaxed);
    latency.send_echo_click.store(true, std::memory_order_release);
    return;
  }
  if (!latency.ping_pending.exchange(false, std::memory_order_acq_rel)) return;
  const std::uint32_t completed = latency.completed.load(std::memory_order_acquire);
  const std::uint64_t sent = latency.ping_sent_ns.load(std::memory_order_acquire);
  if (completed < audio_engine::LatencyTestState::max_rounds && t > sent) {
    latency.round_trips_ns[completed].store(t - sent, std::memory_order_relaxed);
    // Release: a reader that sees the new count sees the slot.
    latency.completed.fetch_add(1, std::memory_order_release);
  }
}

// Keeps the playback backlog near its target and pops one block of the
// bandmate's stream into playback_block. Returns how many samples it popped.
std::uint64_t take_playback(BufferSwitchState& state, std::uint64_t u, std::uint64_t count,
                            Clock::time_point now) noexcept {
  ringbuf::RingConsumer& playback = *state.playback_consumer;
  audio_engine::NetCounters& counters = *state.counters;

  std::uint64_t backlog = playback.available();
  const std::uint64_t target =
      std::max<std::uint64_t>(u * state.buffer_frames->load(std::memory_order_relaxed), count);
  if (target > state.last_target) state.primed = false;
  state.last_target = target;

  if (backlog > target + trim_slack_frames * u) {
    const std::uint64_t dropped = playback.skip(backlog - target);
    state.skipped->fetch_add(to_word(dropped), std::memory_order_relaxed);
    backlog -= dropped;
  }
  state.recv_buf->store(to_word(backlog), std::memory_order_relaxed);

  if (backlog >= target && !state.primed) {
    state.primed = true;
    if (state.underrun_at) raise_max(counters.max_rebuffer_ms, saturated_millis(now - *state.underrun_at));
    state.underrun_at.reset();
  }

  if (state.primed && backlog >= count) {
    const std::uint64_t popped = playback.pop(std::span<float>(state.playback_block.get(), count));
    if (popped > 0) state.recv_buf->store(to_word(backlog - popped), std::memory_order_relaxed);
    return popped;
  }

  // An underrun, or not primed yet. Counted only for a stream that had been
  // playing while the receiver runs and has accepted a packet.
  if (state.primed && counters.recv_alive.load(std::memory_order_acquire) &&
      counters.packets_received.load(std::memory_order_relaxed) != 0) {
    counters.underruns.fetch_add(1, std::memory_order_relaxed);
    counters.underrun_samples.fetch_add(to_word(count - backlog), std::memory_order_relaxed);
    state.underrun_at = now;
  }
  state.primed = false;
  return 0;
}

// Writes mix_block[0 … valid) through the volume into every output channel;
// samples from `valid` on are 0.
void write_output(BufferSwitchState& state, std::size_t half, std::uint64_t u,
                  std::uint64_t valid, float vol) noexcept {
  const float* const mix = state.mix_block.get();
  for (std::uint64_t e = 0; e < state.output_buffers.size(); ++e) {
    std::int32_t* const out = state.output_buffers[e][half];
    const std::uint64_t start = (u == 2 && e >= 1) ? 1 : 0;
    for (std::uint64_t i = 0; i < state.frames; ++i) {
      const std::uint64_t k = start + i * u;
      out[i] = k < valid ? sample_to_int32(mix[k], vol) : 0;
    }
  }
}

void output_stage(BufferSwitchState& state, std::size_t half, std::uint64_t u,
                  std::uint64_t count, bool test, Clock::time_point now) noexcept {
  const float vol = load_f32(*state.volume);
  float* const mix = state.mix_block.get();
  std::fill_n(mix, count, 0.0F);
  const std::uint64_t from_monitor = state.monitor_consumer.pop(std::span<float>(mix, count));
  std::uint64_t valid = from_monitor;

  if (state.playback_consumer) {
    const std::uint64_t from_peer = take_playback(state, u, count, now);
    const float* const playback = state.playback_block.get();
    for (std::uint64_t i = 0; i < std::min(count, from_peer); ++i) mix[i] += playback[i];

    if (!test) {
      valid = std::max(from_monitor, from_peer);
    } else {
      if (from_peer > 0 &&
          state.click_detector.scan(std::span<const float>(playback, from_peer), u)) {
        report_click(state);
      }
      valid = 0;
    }
  } else if (test) {
    valid = 0;
  }

  write_output(state, half, u, valid, vol);
}

}  // namespace

void asio_buffer_switch_at(BufferSwitchState& state, std::int64_t buffer_index,
                           Clock::time_point now) noexcept {
  const std::uint32_t generation = state.counters->generation.load(std::memory_order_acquire);
  if (generation != state.last_generation) {
    state.last_generation = generation;
    state.last_callback_at.reset();
    state.primed = false;
    state.underrun_at.reset();
  }

  const std::optional<Clock::time_point> previous = state.last_callback_at;
  state.last_callback_at = now;
  if (previous) raise_max(state.counters->max_asio_gap_ms, saturated_millis(now - *previous));

  state.callback_count->fetch_add(1, std::memory_order_relaxed);
  if (state.callback_failed->load(std::memory_order_acquire)) return;

  // Checked before anything touches a buffer or a ring, so a failed call
  // leaves the rings as they were.
  if (buffer_index != 0 && buffer_index != 1) {
    fail(state);
    return;
  }
  const auto half = static_cast<std::size_t>(buffer_index);

  const std::uint64_t u = session_channels(state);
  if (u != state.last_channels) {
    state.last_channels = u;
    state.primed = false;
  }

  const bool test = state.latency->test_mode.load(std::memory_order_acquire);
  if (test != state.last_test_mode) {
    state.last_test_mode = test;
    state.click_detector.reset();
  }

  const std::uint64_t count = state.frames * u;

  if (!state.input_buffers.empty()) {
    if (!fold_input(state, half, u, count)) {
      fail(state);
      return;
    }
    feed_input(state, count, test);
  }

  if (test && state.capture_producer) send_test_block(state, u, count);

  if (!state.output_buffers.empty()) output_stage(state, half, u, count, test, now);
}

void asio_buffer_switch(BufferSwitchState& state, std::int64_t buffer_index) noexcept {
  asio_buffer_switch_at(state, buffer_index, Clock::now());
}

}  // namespace ruvane::direct_asio
