/*
 * Tests the ring buffer through the producer and consumer handles returned by `create` and
 * `create_at_position`. The tests cover capacity rounding, partial pushes and pops at the limits,
 * and wrapping across the end of the storage and across 32- and 64-bit positions. They also cover
 * skipping, the spacing of the positions, handles outliving each other, and a two-thread run that
 * checks ordering.
 */
#include "ringbuf/ring_buffer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <thread>
#include <vector>

namespace {

using ruvane::ringbuf::RingBuffer;

std::vector<float> iota_samples(std::size_t n, float first = 1.0F) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

TEST(RingBuffer, CapacityIsRoundedUpToAPowerOfTwo) {
  const struct {
    std::uint64_t requested, capacity;
  } cases[] = {{0, 1}, {1, 1}, {3, 4}, {4096, 4096}, {4097, 8192}};
  for (const auto& c : cases) {
    auto [producer, consumer] = RingBuffer::create(c.requested);
    EXPECT_EQ(producer.capacity(), c.capacity) << c.requested;
    EXPECT_EQ(consumer.available(), 0U);
    // An empty ring offers its whole capacity, so no slot is held back to tell full from empty.
    EXPECT_EQ(producer.free_space(), c.capacity);
  }
}

TEST(RingBuffer, PushStopsAtCapacity) {
  auto [producer, consumer] = RingBuffer::create(4096);
  const auto input = iota_samples(5000);
  // Push returns how many samples it took: 4096 of the 5000 offered, and the rest are not stored.
  EXPECT_EQ(producer.push(input), 4096U);
  EXPECT_EQ(producer.free_space(), 0U);
  EXPECT_EQ(producer.push(input), 0U);
  EXPECT_EQ(consumer.available(), 4096U);

  std::vector<float> out(4096);
  ASSERT_EQ(consumer.pop(out), 4096U);
  EXPECT_EQ(out.front(), 1.0F);
  EXPECT_EQ(out.back(), 4096.0F);
}

TEST(RingBuffer, PopFromShortRingLeavesTheRestOfTheDestination) {
  auto [producer, consumer] = RingBuffer::create(16);
  producer.push(iota_samples(3));
  std::vector<float> out(10, -5.0F);
  EXPECT_EQ(consumer.pop(out), 3U);
  // Pop writes only the 3 samples it has; the seven slots after them keep their -5.
  EXPECT_EQ(out, (std::vector<float>{1, 2, 3, -5, -5, -5, -5, -5, -5, -5}));
  EXPECT_EQ(consumer.pop(out), 0U);
}

TEST(RingBuffer, WrapsAroundTheEndOfTheStorage) {
  auto [producer, consumer] = RingBuffer::create(4);
  std::vector<float> out(3);
  producer.push(iota_samples(3));
  // Both positions now stand at 3, so the next push starts in the last slot.
  consumer.pop(out);
  // Slots 3, 0 and 1.
  EXPECT_EQ(producer.push(std::vector<float>{10, 11, 12}), 3U);
  EXPECT_EQ(consumer.pop(out), 3U);
  EXPECT_EQ(out, (std::vector<float>{10, 11, 12}));
}

TEST(RingBuffer, PieceEndingAtTheLastSlotThenStartsAtSlotZero) {
  auto [producer, consumer] = RingBuffer::create(4);
  std::vector<float> out(4);
  producer.push(iota_samples(2));
  consumer.pop(std::span(out).first(2));
  EXPECT_EQ(producer.push(std::vector<float>{5, 6}), 2U);  // slots 2..3, exact end
  EXPECT_EQ(producer.push(std::vector<float>{7, 8}), 2U);  // slots 0..1
  EXPECT_EQ(consumer.pop(out), 4U);
  EXPECT_EQ(out, (std::vector<float>{5, 6, 7, 8}));
}

TEST(RingBuffer, SkipDiscardsAtMostWhatIsThere) {
  auto [producer, consumer] = RingBuffer::create(64);
  producer.push(iota_samples(40));
  // Skip returns the number it discarded, capped at the 40 that were there, and frees their space
  // for the producer.
  EXPECT_EQ(consumer.skip(100), 40U);
  EXPECT_EQ(consumer.available(), 0U);
  EXPECT_EQ(producer.free_space(), 64U);
  EXPECT_EQ(consumer.skip(1), 0U);
}

TEST(RingBuffer, PositionsKeepCountingPastTwoToThe32AndWrapAt64Bits) {
  // One start lies 5 below 2^32 and the other 6 below 2^64. The first round of 6 samples carries
  // each position across that boundary, and `free_space` of 2 shows the fill level is still
  // computed correctly after the wrap.
  for (const std::uint64_t start : {(std::uint64_t{1} << 32) - 5, ~std::uint64_t{0} - 5}) {
    auto [producer, consumer] = RingBuffer::create_at_position(8, start);
    std::vector<float> out(8);
    for (int round = 0; round < 4; ++round) {
      // Each round starts at a different value (0, 10, 20, 30), so stale samples from an earlier
      // round would fail the comparison.
      const auto input = iota_samples(6, static_cast<float>(round * 10));
      ASSERT_EQ(producer.push(input), 6U);
      EXPECT_EQ(producer.free_space(), 2U);
      ASSERT_EQ(consumer.pop(out), 6U);
      EXPECT_TRUE(std::equal(input.begin(), input.end(), out.begin())) << start << " round " << round;
      EXPECT_EQ(consumer.available(), 0U);
    }
  }
}

// The producer's and the consumer's positions never share a cache line with
// each other, with the read-only fields or with what follows the record:
// at least 64 bytes of space around each, wherever the record is placed.
TEST(RingBuffer, PositionsStandSixtyFourBytesApart) {
  for (const std::size_t gap : RingBuffer::position_gaps()) EXPECT_GE(gap, 64U);
}

TEST(RingBuffer, HandlesOutliveEachOther) {
  auto [producer, consumer] = RingBuffer::create(4);
  producer.push(iota_samples(2));
  { auto gone = std::move(producer); }
  std::vector<float> out(2);
  EXPECT_EQ(consumer.pop(out), 2U);
  EXPECT_EQ(out, (std::vector<float>{1, 2}));
}

TEST(RingBuffer, OneProducerAndOneConsumerThreadSeeEverySampleInOrder) {
  auto [producer, consumer] = RingBuffer::create(64);
  constexpr std::uint32_t total = 1'000'000;
  std::thread writer([&producer] {
    std::uint32_t next = 0;
    // The block sizes 37 here and 29 on the reader side differ and do not divide 64, so pushes and
    // pops split at shifting points, including across the wrap.
    float block[37];
    while (next < total) {
      std::uint32_t n = 0;
      // Values are taken modulo 65536 so every one converts to a float exactly and compares equal.
      for (; n < 37 && next + n < total; ++n) block[n] = static_cast<float>((next + n) % 65536);
      const auto pushed = static_cast<std::uint32_t>(producer.push(std::span<const float>(block, n)));
      // A partial push advances `next` only by what was taken; the rest is rebuilt into the next
      // block.
      next += pushed;
      // A full ring: let the reader run (on a loaded machine both threads
      // may share one core, and spinning would only burn the time slice).
      if (pushed == 0) std::this_thread::yield();
    }
  });
  std::uint32_t expected = 0;
  bool in_order = true;
  float block[29];
  while (expected < total) {
    const auto got = consumer.pop(block);
    if (got == 0) std::this_thread::yield();
    for (std::uint64_t i = 0; i < got; ++i, ++expected) {
      // `in_order` stays false once any sample is out of place, so a single expectation after the
      // join reports the result.
      in_order &= block[i] == static_cast<float>(expected % 65536);
    }
  }
  writer.join();
  EXPECT_TRUE(in_order);
}

}  // namespace
