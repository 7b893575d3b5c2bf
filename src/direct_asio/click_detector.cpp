/*
 * Runs the click search as a three-state machine over one sample per frame, with quiet_run
 * counting the quiet frames that must come before the positive step.
 */
#include "direct_asio/click_detector.hpp"

#include <cmath>

namespace ruvane::direct_asio {

void ClickDetector::count_quiet(float x) noexcept {
  // A NaN is not quiet: the comparison is false.
  quiet_run = std::fabs(x) < quiet_level ? quiet_run + 1 : 0;
}

bool ClickDetector::scan(std::span<const float> samples, std::uint64_t stride) noexcept {
  if (stride == 0) stride = 1;
  bool found = false;
  for (std::uint64_t i = 0; i < samples.size(); i += stride) {
    const float x = samples[i];
    switch (click_state) {
      case 0:
        // A positive step starts a click only after enough quiet frames; any other frame updates
        // the quiet count, and a loud frame sets it back to 0.
        if (quiet_run >= quiet_needed && x > click_level) {
          click_state = 1;
        } else {
          count_quiet(x);
        }
        break;
      case 1:
        if (x < -click_level) {
          click_state = 2;
        } else {
          click_state = 0;
          count_quiet(x);
        }
        break;
      default:
        if (x > click_level) {
          found = true;
          click_state = 0;
          // After a click the quiet count starts again, so the next click needs a full quiet
          // stretch.
          quiet_run = 0;
        } else {
          click_state = 0;
          count_quiet(x);
        }
        break;
    }
  }
  return found;
}

}  // namespace ruvane::direct_asio
