#pragma once
// Helpers for the single atomic words that the real-time callback shares with
// the other threads. All of them are real-time safe, from any thread.

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <limits>

namespace ruvane {

// A 32-bit float kept in an atomic u32 as its IEEE 754 bit pattern.
inline void store_f32(std::atomic<std::uint32_t>& word, float value) noexcept {
  word.store(std::bit_cast<std::uint32_t>(value), std::memory_order_relaxed);
}

inline float load_f32(const std::atomic<std::uint32_t>& word) noexcept {
  return std::bit_cast<float>(word.load(std::memory_order_relaxed));
}

// The session channel count as the audio and network threads use it: the
// stored value with 0 read as 1 and anything above 2 as 2.
inline std::uint32_t clamped_channels(const std::atomic<std::uint32_t>& cell) noexcept {
  const std::uint32_t stored = cell.load(std::memory_order_relaxed);
  return stored == 0 ? 1 : (stored > 2 ? 2 : stored);
}

// Raises `word` to `value` if `value` is larger, retrying the compare-and-swap
// until the larger value holds.
inline void raise_max(std::atomic<std::uint32_t>& word, std::uint32_t value) noexcept {
  std::uint32_t current = word.load(std::memory_order_relaxed);
  while (value > current &&
         !word.compare_exchange_weak(current, value, std::memory_order_relaxed)) {
  }
}

// Whole milliseconds of a duration (seconds × 1000 + nanoseconds ÷ 10^6),
// negative durations as 0, saturated to the u32 range.
template <class Rep, class Period>
constexpr std::uint32_t saturated_millis(std::chrono::duration<Rep, Period> d) noexcept {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms <= 0) return 0;
  if (static_cast<std::uint64_t>(ms) > std::numeric_limits<std::uint32_t>::max()) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(ms);
}

}  // namespace ruvane
