#pragma once
// Finds the latency test's click (+0.95, −0.95, +0.95 on three frames in a
// row, after at least quiet_needed quiet frames) in the bandmate's stream.
// Its state carries from one block to the next, so a click split between two
// blocks is still found. Owned and used only by the buffer switch, on the
// driver's callback thread; every method is real-time safe.

#include <cstdint>
#include <span>

namespace ruvane::direct_asio {

struct ClickDetector {
  // Below this magnitude a frame counts as quiet.
  static constexpr float quiet_level = 0.05F;
  // Beyond this magnitude a frame counts as a click step.
  static constexpr float click_level = 0.9F;

  std::uint64_t quiet_run = 0;     // consecutive quiet frames seen
  std::uint64_t quiet_needed = 1;  // quiet frames required before a click
  std::uint64_t click_state = 0;   // 0 waiting, 1 saw +, 2 saw + −

  // Scans one value per frame: samples[0], samples[stride], ... (the first
  // channel of each interleaved frame; stride is the channel count, at least
  // 1). Returns whether at least one click completed in this block.
  // Real-time safe.
  bool scan(std::span<const float> samples, std::uint64_t stride) noexcept;

  // Back to waiting with no quiet frames seen. Real-time safe.
  void reset() noexcept {
    quiet_run = 0;
    click_state = 0;
  }

 private:
  void count_quiet(float x) noexcept;
};

}  // namespace ruvane::direct_asio
