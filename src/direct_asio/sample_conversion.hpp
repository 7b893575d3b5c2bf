#pragma once
// The driver's signed 32-bit integer samples (full scale ±2^31) to and from
// the engine's 32-bit floats. Real-time safe, any thread.

#include <cmath>
#include <cstdint>

namespace ruvane::direct_asio {

// 2^31 and 2^−31 as 32-bit floats (both exact).
inline constexpr float full_scale = 2147483648.0F;
inline constexpr float inverse_full_scale = 1.0F / 2147483648.0F;

// The largest 32-bit float below 2^31.
inline constexpr float largest_below_full_scale = 2147483520.0F;

// The sample converted to float (rounded to nearest), times 2^−31.
// 2147483647 becomes exactly 1.0, −2147483648 exactly −1.0.
constexpr float int32_to_sample(std::int32_t s) noexcept {
  return static_cast<float>(s) * inverse_full_scale;
}

// y := mix × volume × 2^31 in 32-bit floating point, left to right, then to
// a signed 32-bit integer: NaN gives 0, anything above 2147483520.0 gives
// 2147483647, anything below −2^31 gives −2147483648, the rest is truncated
// toward zero.
inline std::int32_t sample_to_int32(float mix, float volume) noexcept {
  const float scaled = mix * volume;
  const float y = scaled * full_scale;
  if (std::isnan(y)) return 0;
  if (y > largest_below_full_scale) return 2147483647;
  if (y < -full_scale) return -2147483647 - 1;
  return static_cast<std::int32_t>(y);
}

}  // namespace ruvane::direct_asio
