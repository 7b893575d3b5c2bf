#pragma once
// The three UDP datagram forms between two bandmates' engines, byte for byte.
//
//   AudioPacket       sequence (u32 LE), channels (u8), n samples (f32 LE)
//   ControlPacket     FF FF FF FF, 01, code (u8)
//   HolePunchDatagram 00
//
// Building writes into a caller's buffer and reading looks into the
// caller's bytes: nothing here allocates, locks or calls the system, so all
// of it is safe on the network threads' hot paths (and on any thread).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace ruvane::net_audio {

inline constexpr std::size_t max_frames_per_packet = 64;
inline constexpr std::size_t max_samples_per_packet = 2 * max_frames_per_packet;
inline constexpr std::size_t audio_header_bytes = 5;
inline constexpr std::size_t bytes_per_sample = 4;
// The largest datagram of the protocol: a stereo packet of 64 frames.
inline constexpr std::size_t send_buffer_bytes = audio_header_bytes + bytes_per_sample * max_samples_per_packet;
inline constexpr std::size_t receive_buffer_bytes = 2048;

inline constexpr std::uint32_t control_marker = 0xFFFFFFFF;
inline constexpr std::size_t control_packet_bytes = 6;
inline constexpr std::uint8_t control_version_byte = 0x01;
inline constexpr std::uint8_t hole_punch_byte = 0x00;

// Latency-test control codes; receivers ignore any other value.
namespace control_code {
inline constexpr std::uint8_t enter_test_mode = 1;
inline constexpr std::uint8_t leave_test_mode = 2;
inline constexpr std::uint8_t acknowledge = 3;
}  // namespace control_code

using SendBuffer = std::array<std::uint8_t, send_buffer_bytes>;

// Writes an AudioPacket carrying `samples` (at most max_samples_per_packet;
// any more are left out) and returns its length, 5 + 4n.
std::size_t write_audio_packet(SendBuffer& buffer, std::uint32_t sequence, std::uint8_t channels,
                               std::span<const float> samples) noexcept;

// Writes the 6-byte ControlPacket for `code` and returns 6.
std::size_t write_control_packet(SendBuffer& buffer, std::uint8_t code) noexcept;

// The one-byte hole-punch datagram.
inline constexpr std::array<std::uint8_t, 1> hole_punch_datagram{hole_punch_byte};

// The samples of a received audio packet, read in place from the datagram's
// bytes (little-endian floats). Valid while those bytes are.
class AudioSamplesView {
 public:
  AudioSamplesView() noexcept = default;
  explicit AudioSamplesView(std::span<const std::uint8_t> whole_samples) noexcept : bytes_(whole_samples) {}

  std::size_t size() const noexcept { return bytes_.size() / bytes_per_sample; }
  float operator[](std::size_t index) const noexcept;
  // Copies min(size(), destination.size()) samples to the front of
  // `destination` and returns that count.
  std::size_t copy_to(std::span<float> destination) const noexcept;

 private:
  std::span<const std::uint8_t> bytes_;
};

enum class DatagramKind {
  too_short,  // under 5 bytes (every hole punch); discarded
  control,    // begins FF FF FF FF
  audio,      // anything else of 5 bytes or more
};

// What a receiver makes of one datagram.
struct Datagram {
  DatagramKind kind = DatagramKind::too_short;
  // control: the code byte, absent in a 5-byte control datagram.
  std::optional<std::uint8_t> code;
  // audio: the header, the channel byte read leniently (0 as 1, above 2 as
  // 2), and the whole samples behind it (1 to 3 trailing bytes ignored).
  std::uint32_t sequence = 0;
  std::uint8_t channels = 1;
  AudioSamplesView samples;
};

Datagram classify_datagram(std::span<const std::uint8_t> bytes) noexcept;

// Little-endian helpers shared by the packet code.
std::uint32_t read_u32_le(const std::uint8_t* bytes) noexcept;
void write_u32_le(std::uint8_t* bytes, std::uint32_t value) noexcept;

}  // namespace ruvane::net_audio
