#pragma once
// The audio settings commands: driver choice, buffer mode, channel mode and
// volume, and the meters. Main thread (command interface); none of them
// blocks on the audio thread: each setter stores one word or one locked
// value that the audio thread or the next start picks up.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "audio_engine/audio_engine_state.hpp"
#include "audio_engine/meters.hpp"

namespace ruvane::audio_engine {

// Playback target in frames per channel for a buffer-mode keyword, matched
// exactly; none for any other text.
std::optional<std::uint32_t> buffer_mode_frames(std::string_view mode);

// Stores the driver to try first at the next start_audio. Absent, empty or
// white-space-only (Unicode white space) means the automatic choice; any
// other text is kept exactly as given.
void set_asio_driver(AudioEngineState& engine, const std::optional<std::string>& driver);

// Sets the playback target of the buffer mode; the callback uses it from its
// next block. Fails with "Unknown mode: {mode}" and changes nothing for an
// unknown keyword.
std::expected<void, std::string> set_buffer_mode(AudioEngineState& engine, std::string_view mode);

// Stores 2 or 1 channels, then bumps the stream generation so the callback
// and the network threads reset their per-stream state.
void set_channel_mode(AudioEngineState& engine, bool stereo);

// Stores the output volume clamped to 0.0..1.0 (a NaN passes unchanged and
// silences the output).
void set_volume(AudioEngineState& engine, float volume);

// Input peak, buffer size and the double-buffer latency; all zero while
// audio is not running.
Meters get_meters(const AudioEngineState& engine);

}  // namespace ruvane::audio_engine
