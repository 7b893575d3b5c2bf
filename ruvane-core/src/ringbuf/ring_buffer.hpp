#pragma once
// A lock-free single-producer single-consumer ring of 32-bit float samples.
//
// RingBuffer::create gives two handles on one shared, reference-counted
// record: a RingProducer, the only side that writes, and a RingConsumer, the
// only side that reads. Each handle may move to another thread, but only one
// thread uses a given handle at a time. The record lives until the last
// handle is released.
//
// Positions never wrap at the capacity: write_pos counts every sample ever
// written and read_pos every sample ever read or skipped, both as 64-bit
// numbers whose difference is taken modulo 2^64. Sample k lives in slot
// k & mask, so the capacity is a power of two.
//
// Every operation is real-time safe: no lock, no allocation, no system call,
// at most two bulk copies, never blocks, never fails.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

namespace ruvane::ringbuf {

class RingProducer;
class RingConsumer;

class RingBuffer {
 public:
  // Rounds `requested_capacity` up to a power of two (0 and 1 give 1),
  // allocates the zero-filled storage once and returns both handles.
  // Not real-time safe (allocates).
  static std::pair<RingProducer, RingConsumer> create(std::uint64_t requested_capacity);

  // As create, with both positions starting at `start_position` instead of 0.
  // Lets tests drive the positions across 2^32 and 2^64 without moving that
  // many samples; the engine never uses it.
  static std::pair<RingProducer, RingConsumer> create_at_position(
      std::uint64_t requested_capacity, std::uint64_t start_position);

  RingBuffer(const RingBuffer&) = delete;
  RingBuffer& operator=(const RingBuffer&) = delete;

 private:
  friend class RingProducer;
  friend class RingConsumer;

  RingBuffer(std::uint64_t capacity, std::uint64_t start_position);

  std::uint64_t available() const noexcept {
    return write_pos_.load(std::memory_order_acquire) - read_pos_.load(std::memory_order_acquire);
  }

  // Read-only after construction; shared by both sides without contention.
  std::unique_ptr<float[]> storage_;
  std::uint64_t capacity_;
  std::uint64_t mask_;

  // Each position sits on a cache line of its own, so the producer's stores
  // to write_pos_ and the consumer's stores to read_pos_ never fight over a
  // line, nor slow down the reads of the fields above. 64 bytes of padding
  // stand between the read-only fields and write_pos_, between the two
  // positions, and between read_pos_ and whatever follows the record; this
  // holds however the record happens to be placed. alignas(64) also starts
  // each position on a line boundary.
  static constexpr std::size_t cache_line = 64;
  char gap_before_write_[cache_line]{};
  alignas(cache_line) std::atomic<std::uint64_t> write_pos_;
  char gap_between_positions_[cache_line]{};
  alignas(cache_line) std::atomic<std::uint64_t> read_pos_;
  char gap_after_read_[cache_line]{};

 public:
  // Bytes of space around the two positions, in record order: before
  // write_pos, between the positions, after read_pos up to the end of the
  // record. Lets tests check the layout; any thread.
  static std::array<std::size_t, 3> position_gaps() noexcept;
};

// The writing end. Call only from the thread that currently owns this handle.
class RingProducer {
 public:
  RingProducer(RingProducer&&) noexcept = default;
  RingProducer& operator=(RingProducer&&) noexcept = default;
  RingProducer(const RingProducer&) = delete;
  RingProducer& operator=(const RingProducer&) = delete;

  // Writes the first min(samples.size(), free_space()) samples and returns
  // how many it wrote; the rest are not written. Real-time safe.
  std::uint64_t push(std::span<const float> samples) noexcept;

  // Samples that can be read now. Real-time safe.
  std::uint64_t available() const noexcept { return ring_->available(); }
  // Samples that can be written now; only grows until this side's next push.
  // Real-time safe.
  std::uint64_t free_space() const noexcept { return ring_->capacity_ - ring_->available(); }
  std::uint64_t capacity() const noexcept { return ring_->capacity_; }

 private:
  friend class RingBuffer;
  explicit RingProducer(std::shared_ptr<RingBuffer> ring) noexcept : ring_(std::move(ring)) {}
  std::shared_ptr<RingBuffer> ring_;
};

// The reading end. Call only from the thread that currently owns this handle.
class RingConsumer {
 public:
  RingConsumer(RingConsumer&&) noexcept = default;
  RingConsumer& operator=(RingConsumer&&) noexcept = default;
  RingConsumer(const RingConsumer&) = delete;
  RingConsumer& operator=(const RingConsumer&) = delete;

  // Moves min(destination.size(), available()) of the oldest samples into the
  // front of `destination`, in order, and returns the count; the elements
  // behind it are left as they were. Real-time safe.
  std::uint64_t pop(std::span<float> destination) noexcept;

  // Discards min(count, available()) of the oldest samples without copying
  // and returns how many. Real-time safe.
  std::uint64_t skip(std::uint64_t count) noexcept;

  // Samples that can be read now; only grows until this side's next pop or
  // skip. Real-time safe.
  std::uint64_t available() const noexcept { return ring_->available(); }
  std::uint64_t free_space() const noexcept { return ring_->capacity_ - ring_->available(); }
  std::uint64_t capacity() const noexcept { return ring_->capacity_; }

 private:
  friend class RingBuffer;
  explicit RingConsumer(std::shared_ptr<RingBuffer> ring) noexcept : ring_(std::move(ring)) {}
  std::shared_ptr<RingBuffer> ring_;
};

}  // namespace ruvane::ringbuf
