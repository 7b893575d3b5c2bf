/*
 * Detects when a peer's audio arrives at a rate that differs from the local device's sample rate.
 * on_packet plots stream position against time since the window opened and fits a least-squares
 * line to each half of a window. judge takes the slope over the whole window, in frames per
 * second, compares it with the local rate, and reports each distinct mismatch once. rounded_rate
 * turns the measured rate into a familiar figure.
 */
#include "net_audio/rate_watch.hpp"

#include <array>
#include <cmath>
#include <limits>

namespace ruvane::net_audio {
namespace {

constexpr std::array<std::uint32_t, 11> common_rates{8000,  11025, 16000,  22050,  32000, 44100,
                                                     48000, 88200, 96000, 176400, 192000};
constexpr double common_rate_tolerance = 0.005;

double seconds(RateWatch::Clock::duration d) noexcept { return std::chrono::duration<double>(d).count(); }

bool within(double value, double reference, double fraction) noexcept {
  return std::abs(value / reference - 1.0) <= fraction;
}

}  // namespace

// Snaps to a common rate within 0.5%, otherwise rounds to tens. For example, 44150 is 0.11% from
// 44100 and gives 44100, while 30004 has no common rate that close (32000 is about 6% off) and
// gives 30000.
std::uint32_t rounded_rate(double frames_per_second) noexcept {
  for (const std::uint32_t rate : common_rates) {
    if (within(frames_per_second, rate, common_rate_tolerance)) return rate;
  }
  if (!(frames_per_second > 0)) return 0;  // NaN included
  const double tens = std::round(frames_per_second / 10.0) * 10.0;
  constexpr double largest = std::numeric_limits<std::uint32_t>::max();
  // The value is clamped before the cast, since converting a double beyond the uint32 range is
  // undefined behaviour.
  return tens >= largest ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(tens);
}

void RateWatch::LineFit::add(double x, double y) noexcept {
  n += 1;
  sx += x;
  sy += y;
  sxx += x * x;
  sxy += x * y;
}

RateWatch::LineFit RateWatch::LineFit::operator+(const LineFit& other) const noexcept {
  return {n + other.n, sx + other.sx, sy + other.sy, sxx + other.sxx, sxy + other.sxy};
}

std::optional<double> RateWatch::LineFit::slope() const noexcept {
  // Ordinary least squares: slope = (n·Σxy − Σx·Σy) / (n·Σxx − (Σx)²). A spread of zero means all
  // x values are equal, so no slope exists.
  const double spread = n * sxx - sx * sx;
  if (n < 2 || !(spread > 0)) return std::nullopt;
  return (n * sxy - sx * sy) / spread;
}

std::optional<RateWatch::Mismatch> RateWatch::on_packet(Clock::time_point now, std::size_t samples,
                                                        std::uint8_t channels, std::uint32_t lost,
                                                        std::uint32_t local_rate) noexcept {
  // Position is measured in frames, not samples: 128 stereo samples count as 64 frames, and a
  // channel count of 0 is treated as 1.
  const double frames = static_cast<double>(samples) / (channels == 0 ? 1 : channels);
  // The first packet, or a gap longer than pause, restarts the window, so silence between bursts
  // is not measured as slow arrival.
  const bool paused = now - last_arrival_ > pause;
  last_arrival_ = now;
  if (!measuring_ || paused) {
    open_window(now, frames);
    return std::nullopt;
  }

  arrived_frames_ += frames;
  arrived_packets_ += 1;
  // Each lost packet is assumed to carry the window's average frames per packet: with 64-frame
  // packets, 2 lost packets plus one arrival advance the position by 2·64 + 64 = 192.
  position_ += lost * (arrived_frames_ / arrived_packets_) + frames;
  const Clock::duration since_start = now - window_start_;
  (since_start < window / 2 ? first_half_ : second_half_).add(seconds(since_start), position_);
  if (since_start < window) return std::nullopt;

  const std::optional<Mismatch> mismatch = judge(local_rate);
  open_window(now, frames);  // the next window begins at this packet
  return mismatch;
}

void RateWatch::open_window(Clock::time_point now, double frames) noexcept {
  measuring_ = true;
  window_start_ = now;
  position_ = 0;
  arrived_frames_ = frames;
  arrived_packets_ = 1;
  first_half_ = {};
  second_half_ = {};
  first_half_.add(0, 0);
}

std::optional<RateWatch::Mismatch> RateWatch::judge(std::uint32_t local_rate) noexcept {
  const std::optional<double> rate = (first_half_ + second_half_).slope();
  const std::optional<double> first = first_half_.slope();
  const std::optional<double> second = second_half_.slope();
  if (local_rate == 0 || !rate || !first || !second || !(*rate > 0)) return std::nullopt;
  // When the two halves' slopes differ by more than tolerance times the rate, the arrival is still
  // settling and no verdict is given.
  if (std::abs(*first - *second) > tolerance * *rate) return std::nullopt;  // not steady

  if (within(*rate, local_rate, tolerance)) {
    // A matching rate forgets the last report, so a later mismatch is reported again.
    told_.reset();
    return std::nullopt;
  }
  // A mismatch already reported for this local rate, at about the same arrival rate, is not
  // repeated.
  if (told_ && told_->local_rate == local_rate && within(*rate, told_->arrival_rate, tolerance)) return std::nullopt;
  told_ = Told{local_rate, *rate};
  return Mismatch{local_rate, rounded_rate(*rate)};
}

}  // namespace ruvane::net_audio
