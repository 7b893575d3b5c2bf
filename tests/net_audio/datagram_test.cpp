/*
 * Pins the audio wire format in both directions: write_audio_packet lays out a five-byte header
 * (little-endian sequence, then a channel byte) followed by little-endian floats;
 * write_control_packet writes four 0xFF marker bytes, a 1 and a code. classify_datagram reads any
 * received bytes back into a kind, an optional control code, a channel count and a view of the
 * samples. The tests cover edge lengths, malformed channel bytes, round trips of unusual floats
 * and the largest datagram the receiver accepts.
 */
#include "net_audio/datagram.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace ruvane::net_audio {
namespace {

// Each int is narrowed to a byte, so the tables can be written as plain numbers; values above 255
// would wrap.
std::vector<std::uint8_t> bytes_of(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

TEST(AudioPacketBuild, LengthFollowsSampleCount) {
  struct Case {
    std::size_t samples;
    std::size_t length;
  };
  // Length is 5 + 4 × samples, with at most 128 samples: 128 → 517, 64 → 261, 44 → 181, 0 → header
  // only (5), and 200 is cut to 128, so 517 again.
  const Case cases[] = {{128, 517}, {64, 261}, {1, 9}, {44, 181}, {0, 5}, {200, 517}};
  for (const auto& c : cases) {
    SendBuffer buffer{};
    std::vector<float> samples(c.samples, 0.25F);
    EXPECT_EQ(write_audio_packet(buffer, 7, 2, samples), c.length) << c.samples << " samples";
  }
}

TEST(AudioPacketBuild, WritesLittleEndianHeaderAndFloats) {
  SendBuffer buffer{};
  const float samples[] = {1.0F, -0.5F};
  const std::size_t length = write_audio_packet(buffer, 0x01020304, 2, samples);
  ASSERT_EQ(length, 13U);
  // The sequence 0x01020304 is written low byte first, then the channel byte; each float follows
  // as its bit pattern in little-endian order.
  const auto expected = bytes_of({0x04, 0x03, 0x02, 0x01, 0x02,   //
                                  0x00, 0x00, 0x80, 0x3F,         // 1.0
                                  0x00, 0x00, 0x00, 0xBF});       // -0.5
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 13), expected);
}

TEST(ControlPacketBuild, IsSixBytes) {
  SendBuffer buffer{};
  ASSERT_EQ(write_control_packet(buffer, control_code::acknowledge), 6U);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 6),
            bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x03}));
}

TEST(HolePunch, IsTheSingleByteZero) {
  EXPECT_EQ(hole_punch_datagram.size(), 1U);
  EXPECT_EQ(hole_punch_datagram[0], 0);
}

TEST(ClassifyDatagram, KindCodeChannelsAndSampleCount) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    DatagramKind kind;
    std::optional<std::uint8_t> code;
    std::uint8_t channels;
    std::size_t samples;
  };
  // Under five bytes is too_short, even four marker bytes; once the marker is present the datagram
  // is control whatever byte follows, with the sixth byte, if any, as the code. For audio, channel
  // byte 0 reads as 1 and 9 reads as 2, bytes short of a whole float are dropped, and three 0xFF
  // bytes followed by 0xFE are no marker.
  const Case cases[] = {
      {"empty", {}, DatagramKind::too_short, std::nullopt, 1, 0},
      {"hole punch", bytes_of({0}), DatagramKind::too_short, std::nullopt, 1, 0},
      {"four marker bytes", bytes_of({0xFF, 0xFF, 0xFF, 0xFF}), DatagramKind::too_short, std::nullopt, 1, 0},
      {"control ack", bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 1, 3}), DatagramKind::control, 3, 1, 0},
      {"control unknown code", bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 1, 7}), DatagramKind::control, 7, 1, 0},
      {"control without code", bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 1}), DatagramKind::control, std::nullopt, 1, 0},
      {"marker wins whatever follows", bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 9, 1, 0, 0, 0, 0}),
       DatagramKind::control, 1, 1, 0},
      {"header only", bytes_of({1, 0, 0, 0, 1}), DatagramKind::audio, std::nullopt, 1, 0},
      {"two trailing bytes dropped", bytes_of({1, 0, 0, 0, 2, 0xAA, 0xBB}), DatagramKind::audio, std::nullopt, 2, 0},
      {"channel byte 0 reads mono", bytes_of({1, 0, 0, 0, 0, 0, 0, 0x80, 0x3F}), DatagramKind::audio,
       std::nullopt, 1, 1},
      {"channel byte 9 reads stereo", bytes_of({1, 0, 0, 0, 9, 0, 0, 0x80, 0x3F}), DatagramKind::audio,
       std::nullopt, 2, 1},
      {"three of FF is audio", bytes_of({0xFF, 0xFF, 0xFF, 0xFE, 1, 0, 0, 0, 0, 1}), DatagramKind::audio,
       std::nullopt, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Datagram d = classify_datagram(c.bytes);
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(d.code, c.code);
    if (c.kind == DatagramKind::audio) {
      EXPECT_EQ(d.channels, c.channels);
      EXPECT_EQ(d.samples.size(), c.samples);
    }
  }
}

TEST(ClassifyDatagram, RoundTripsABuiltPacket) {
  SendBuffer buffer{};
  std::vector<float> samples;
  for (int i = 0; i < 128; ++i) samples.push_back(static_cast<float>(i) / 128.0F - 0.5F);
  // NaN and negative zero defeat ==, so the loop below compares bit patterns with memcmp to show
  // each float survives exactly.
  samples[5] = std::numeric_limits<float>::quiet_NaN();
  samples[6] = -0.0F;
  // Sequence 0xFFFFFFFE checks that a value near the top of the 32-bit range reads back unchanged.
  const std::size_t length = write_audio_packet(buffer, 0xFFFFFFFE, 2, samples);

  const Datagram d = classify_datagram(std::span(buffer.data(), length));
  ASSERT_EQ(d.kind, DatagramKind::audio);
  EXPECT_EQ(d.sequence, 0xFFFFFFFEU);
  EXPECT_EQ(d.channels, 2);
  ASSERT_EQ(d.samples.size(), 128U);

  // Prefilling 130 slots with 9.0 lets the test see that copy_to writes only the 128 samples the
  // packet holds.
  std::vector<float> copied(130, 9.0F);
  EXPECT_EQ(d.samples.copy_to(copied), 128U);
  for (std::size_t i = 0; i < 128; ++i) {
    EXPECT_EQ(std::memcmp(&copied[i], &samples[i], sizeof(float)), 0) << i;
    const float viewed = d.samples[i];
    EXPECT_EQ(std::memcmp(&viewed, &samples[i], sizeof(float)), 0) << i;
  }
  EXPECT_EQ(copied[128], 9.0F);  // beyond the count: untouched
}

TEST(ClassifyDatagram, CopyStopsAtTheDestination) {
  SendBuffer buffer{};
  const float samples[] = {0.1F, 0.2F, 0.3F};
  const std::size_t length = write_audio_packet(buffer, 1, 1, samples);
  float two[2] = {};
  // copy_to copies the smaller of the sample count and the destination size: 3 samples into 2
  // slots copies 2, the second being 0.2.
  EXPECT_EQ(classify_datagram(std::span(buffer.data(), length)).samples.copy_to(two), 2U);
  EXPECT_EQ(two[1], 0.2F);
}

TEST(ClassifyDatagram, SamplesOfTheLargestReceivableDatagram) {
  // The zero bytes start no marker, so with channel byte 1 the buffer classifies as mono audio.
  std::vector<std::uint8_t> bytes(receive_buffer_bytes, 0);
  bytes[4] = 1;
  // (2048 - 5) / 4 = 510 whole samples, 3 trailing bytes ignored.
  EXPECT_EQ(classify_datagram(bytes).samples.size(), 510U);
}

}  // namespace
}  // namespace ruvane::net_audio
