/*
 * Implements the shared record and its two handles. create rounds the capacity up, builds one
 * RingBuffer and gives a shared_ptr to both a producer and a consumer. push fills slots after
 * write_pos_ and then publishes them with a release store; pop and skip consume up to write_pos_
 * and release read_pos_ back. Each side stores only its own position and reads the other's with
 * acquire.
 */
#include "ringbuf/ring_buffer.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

namespace ruvane::ringbuf {

namespace {

// bit_ceil gives the smallest power of two not below `requested`: 1000 gives 1024, and 1024 stays
// 1024; 0 and 1 are sent to 1 here.
std::uint64_t round_up_to_power_of_two(std::uint64_t requested) {
  return requested <= 1 ? 1 : std::bit_ceil(requested);
}

}  // namespace

// The trailing () zero-fills the storage; mask_ is capacity minus one (8 gives 7), which only
// works as a slot mask because capacity is a power of two.
RingBuffer::RingBuffer(std::uint64_t capacity, std::uint64_t start_position)
    : storage_(new float[capacity]()),
      capacity_(capacity),
      mask_(capacity - 1),
      write_pos_(start_position),
      read_pos_(start_position) {}

std::array<std::size_t, 3> RingBuffer::position_gaps() noexcept {
  // offsetof on a record that is not standard-layout: g++ supports it for
  // a class without virtual bases, as this one is.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
  constexpr std::size_t read_only_end = offsetof(RingBuffer, mask_) + sizeof(std::uint64_t);
  constexpr std::size_t write_at = offsetof(RingBuffer, write_pos_);
  constexpr std::size_t read_at = offsetof(RingBuffer, read_pos_);
#pragma GCC diagnostic pop
  constexpr std::size_t position_size = sizeof(std::atomic<std::uint64_t>);
  return {write_at - read_only_end, read_at - (write_at + position_size),
          sizeof(RingBuffer) - (read_at + position_size)};
}

std::pair<RingProducer, RingConsumer> RingBuffer::create(std::uint64_t requested_capacity) {
  return create_at_position(requested_capacity, 0);
}

std::pair<RingProducer, RingConsumer> RingBuffer::create_at_position(std::uint64_t requested_capacity,
                                                                     std::uint64_t start_position) {
  std::shared_ptr<RingBuffer> ring(
      new RingBuffer(round_up_to_power_of_two(requested_capacity), start_position));
  return {RingProducer(ring), RingConsumer(ring)};
}

std::uint64_t RingProducer::push(std::span<const float> samples) noexcept {
  RingBuffer& r = *ring_;
  const std::uint64_t write = r.write_pos_.load(std::memory_order_relaxed);
  const std::uint64_t read = r.read_pos_.load(std::memory_order_acquire);
  // Free space is capacity minus the unsigned difference, which stays correct when the positions
  // wrap at 2^64; e.g. capacity 8, write 14, read 10 leaves 4 free.
  const std::uint64_t count = std::min<std::uint64_t>(samples.size(), r.capacity_ - (write - read));
  if (count == 0) return 0;

  const std::uint64_t slot = write & r.mask_;
  // Continuing the example: slot 14 & 7 = 6, first = min(4, 8 - 6) = 2, so two samples go to slots
  // 6 and 7 and two wrap to slots 0 and 1.
  const std::uint64_t first = std::min(count, r.capacity_ - slot);
  std::memcpy(r.storage_.get() + slot, samples.data(), first * sizeof(float));
  if (first < count) {
    std::memcpy(r.storage_.get(), samples.data() + first, (count - first) * sizeof(float));
  }
  // The release store makes the copied samples visible before the new position; with the acquire
  // load of read_pos_ it keeps the producer off slots the consumer has not yet released.
  r.write_pos_.store(write + count, std::memory_order_release);
  return count;
}

std::uint64_t RingConsumer::pop(std::span<float> destination) noexcept {
  RingBuffer& r = *ring_;
  const std::uint64_t read = r.read_pos_.load(std::memory_order_relaxed);
  const std::uint64_t write = r.write_pos_.load(std::memory_order_acquire);
  // Counts only samples published by a release store of write_pos_, so every counted slot is
  // already written.
  const std::uint64_t count = std::min<std::uint64_t>(destination.size(), write - read);
  if (count == 0) return 0;

  const std::uint64_t slot = read & r.mask_;
  const std::uint64_t first = std::min(count, r.capacity_ - slot);
  std::memcpy(destination.data(), r.storage_.get() + slot, first * sizeof(float));
  if (first < count) {
    std::memcpy(destination.data() + first, r.storage_.get(), (count - first) * sizeof(float));
  }
  r.read_pos_.store(read + count, std::memory_order_release);
  return count;
}

std::uint64_t RingConsumer::skip(std::uint64_t count) noexcept {
  RingBuffer& r = *ring_;
  const std::uint64_t read = r.read_pos_.load(std::memory_order_relaxed);
  const std::uint64_t write = r.write_pos_.load(std::memory_order_acquire);
  const std::uint64_t skipped = std::min(count, write - read);
  // Moves only read_pos_; the skipped slots keep their samples until the producer overwrites them.
  if (skipped > 0) r.read_pos_.store(read + skipped, std::memory_order_release);
  return skipped;
}

}  // namespace ruvane::ringbuf
