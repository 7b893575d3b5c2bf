/*
 * Encodes and decodes the protocol's audio and control datagrams with explicit little-endian byte
 * handling, so the wire format does not depend on the host's byte order. Writers fill a caller's
 * SendBuffer and return the length to send. classify_datagram sorts received bytes by their first
 * four bytes and returns audio samples as a view that decodes each sample when it is read.
 */
#include "net_audio/datagram.hpp"

#include <algorithm>
#include <bit>

namespace ruvane::net_audio {

std::uint32_t read_u32_le(const std::uint8_t* bytes) noexcept {
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8U) |
         (static_cast<std::uint32_t>(bytes[2]) << 16U) | (static_cast<std::uint32_t>(bytes[3]) << 24U);
}

void write_u32_le(std::uint8_t* bytes, std::uint32_t value) noexcept {
  bytes[0] = static_cast<std::uint8_t>(value);
  bytes[1] = static_cast<std::uint8_t>(value >> 8U);
  bytes[2] = static_cast<std::uint8_t>(value >> 16U);
  bytes[3] = static_cast<std::uint8_t>(value >> 24U);
}

std::size_t write_audio_packet(SendBuffer& buffer, std::uint32_t sequence, std::uint8_t channels,
                               std::span<const float> samples) noexcept {
  // Clamping n keeps the loop inside the SendBuffer: 128 samples take 5 + 4·128 = 517 bytes, which
  // is the buffer's full size.
  const std::size_t n = std::min(samples.size(), max_samples_per_packet);
  write_u32_le(buffer.data(), sequence);
  buffer[4] = channels;
  std::uint8_t* out = buffer.data() + audio_header_bytes;
  for (std::size_t i = 0; i < n; ++i, out += bytes_per_sample) {
    // Each float travels as its IEEE bit pattern, reinterpreted with bit_cast and never converted,
    // so the receiver's bit_cast restores the exact value.
    write_u32_le(out, std::bit_cast<std::uint32_t>(samples[i]));
  }
  return audio_header_bytes + bytes_per_sample * n;
}

std::size_t write_control_packet(SendBuffer& buffer, std::uint8_t code) noexcept {
  write_u32_le(buffer.data(), control_marker);
  buffer[4] = control_version_byte;
  buffer[5] = code;
  return control_packet_bytes;
}

float AudioSamplesView::operator[](std::size_t index) const noexcept {
  return std::bit_cast<float>(read_u32_le(bytes_.data() + index * bytes_per_sample));
}

std::size_t AudioSamplesView::copy_to(std::span<float> destination) const noexcept {
  const std::size_t n = std::min(size(), destination.size());
  for (std::size_t i = 0; i < n; ++i) destination[i] = (*this)[i];
  return n;
}

Datagram classify_datagram(std::span<const std::uint8_t> bytes) noexcept {
  Datagram result;
  if (bytes.size() < audio_header_bytes) return result;

  result.sequence = read_u32_le(bytes.data());
  // The marker sits in the sequence field, so any datagram that starts FF FF FF FF is treated as
  // control, whatever follows it.
  if (result.sequence == control_marker) {
    result.kind = DatagramKind::control;
    if (bytes.size() >= control_packet_bytes) result.code = bytes[5];
    return result;
  }

  result.kind = DatagramKind::audio;
  const std::uint8_t channel_byte = bytes[4];
  result.channels = channel_byte == 0 ? std::uint8_t{1} : std::min<std::uint8_t>(channel_byte, 2);
  // Integer division drops a partial sample: 14 bytes give (14 − 5) / 4 = 2 samples, and 1 byte is
  // ignored.
  const std::size_t n = (bytes.size() - audio_header_bytes) / bytes_per_sample;
  result.samples = AudioSamplesView(bytes.subspan(audio_header_bytes, n * bytes_per_sample));
  return result;
}

}  // namespace ruvane::net_audio
