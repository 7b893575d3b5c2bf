/*
 * Implements each settings command as a single store into shared engine state: the driver choice,
 * the buffer target, the channel count with a generation bump, and the volume as a float word.
 * get_meters derives its reply from the buffer size and rate stored in the engine.
 */
#include "audio_engine/audio_settings.hpp"

#include <array>
#include <cmath>
#include <utility>

#include "common/shared_words.hpp"
#include "common/unicode.hpp"

namespace ruvane::audio_engine {

namespace {

// The lookup is a linear scan that returns on the first match, so keywords must stay distinct.
constexpr std::array<std::pair<std::string_view, std::uint32_t>, 4> buffer_modes{{
    {"stable", 1024},
    {"balanced", 768},
    {"low_latency", 512},
    {"ultra_low_latency", 256},
}};

}  // namespace

std::optional<std::uint32_t> buffer_mode_frames(std::string_view mode) {
  for (const auto& [keyword, frames] : buffer_modes) {
    if (keyword == mode) return frames;
  }
  return std::nullopt;
}

void set_asio_driver(AudioEngineState& engine, const std::optional<std::string>& driver) {
  std::optional<std::string> choice;
  // A blank name collapses to none, so "  " and an absent name both select the automatic choice at
  // the next start.
  if (driver && !is_blank_unicode(*driver)) choice = *driver;
  engine.preferred_driver.exchange(std::move(choice));
}

std::expected<void, std::string> set_buffer_mode(AudioEngineState& engine, std::string_view mode) {
  const auto frames = buffer_mode_frames(mode);
  if (!frames) return std::unexpected("Unknown mode: " + std::string(mode));
  // The store only happens after the keyword is found, so an unknown mode leaves the previous
  // target in place.
  engine.buffer_frames->store(*frames);
  return {};
}

void set_channel_mode(AudioEngineState& engine, bool stereo) {
  // The count goes first: whoever sees the new generation sees the new count.
  engine.channels->store(stereo ? 2 : 1);
  engine.counters->generation.fetch_add(1);
}

void set_volume(AudioEngineState& engine, float volume) {
  // Written as comparisons so that a NaN falls through unchanged.
  if (volume < 0.0F) volume = 0.0F;
  if (volume > 1.0F) volume = 1.0F;
  store_f32(engine.volume, volume);
}

Meters get_meters(const AudioEngineState& engine) {
  // While not running, the reply is all zeros even if the words still hold values from an earlier
  // run.
  if (!engine.running.load()) return {};
  const std::uint32_t frames = engine.buffer_size.load();
  const std::uint32_t rate = engine.sample_rate.load();
  const double b = frames;
  // This is two buffers of latency; for example, 256 frames at 48000 Hz gives 512 / 48000 × 1000 ≈
  // 10.67 ms, and a rate of 0 gives 0 instead of dividing by zero.
  const double latency_ms = rate == 0 ? 0.0 : (b + b) / static_cast<double>(rate) * 1000.0;
  return {load_f32(engine.peak), frames, latency_ms};
}

}  // namespace ruvane::audio_engine
