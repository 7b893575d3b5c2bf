#pragma once
// Whether the bandmate's stream arrives at this engine's sample rate. Two
// machines at different rates (one at 44100, the other at 48000) hear each
// other off pitch and with gaps, and nothing else in the stream says why:
// this watch names both rates once, and again when either of them changes.
//
// The arrival rate is the bandmate's frames (samples per channel) per second
// of wall clock over a window of 5 s: the slope of the least-squares line
// through (arrival time, stream position) of every packet in the window, so
// that a few packets read late at a window's ends weigh little. Packets that
// never came count by their sequence numbers, each as the window's mean
// packet. Only windows of a steady stream are judged: a pause (no packet for
// 250 ms) begins a new window, and a window whose halves disagree by more
// than 1 % is thrown away (the bandmate changed its rate during it, or a
// backlog came in one burst, as at the stream's start or after a stall).
//
// Used by one thread at a time (the receiver thread "ruvane-net-recv"),
// which hands in the arrival times, so tests drive it with a clock of
// their own. Pure: no lock, no allocation, no system call.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace ruvane::net_audio {

// A measured rate as a member reads it: the common rate within 0.5 % of
// it (44100, 48000, ...), otherwise to the nearest 10 Hz. Any thread; pure.
std::uint32_t rounded_rate(double frames_per_second) noexcept;

class RateWatch {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration window = std::chrono::seconds(5);
  static constexpr Clock::duration pause = std::chrono::milliseconds(250);
  // How far the arrival rate may be from the local rate, and how far the
  // halves of a steady window may be from each other, as a fraction.
  static constexpr double tolerance = 0.01;

  // Both rates of a mismatch to tell the member, rounded.
  struct Mismatch {
    std::uint32_t local_rate = 0;
    std::uint32_t bandmate_rate = 0;
  };

  // One accepted audio packet that arrived at `now` with `samples`
  // interleaved samples of `channels` channels (0 read as 1), after `lost`
  // packets that never came. `local_rate` is this engine's sample rate now
  // (0: unknown, nothing is judged). Returns the mismatch to log when a
  // window closes more than 1 % away from `local_rate`, unless that same
  // mismatch (the same local rate, an arrival rate within 1 %) was the
  // last one told and no window of matching rates came in between.
  std::optional<Mismatch> on_packet(Clock::time_point now, std::size_t samples, std::uint8_t channels,
                                    std::uint32_t lost, std::uint32_t local_rate) noexcept;

 private:
  // Running sums of a least-squares line fit.
  struct LineFit {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    void add(double x, double y) noexcept;
    LineFit operator+(const LineFit& other) const noexcept;
    // None with fewer than two distinct x.
    std::optional<double> slope() const noexcept;
  };
  struct Told {
    std::uint32_t local_rate = 0;
    double arrival_rate = 0;
  };

  void open_window(Clock::time_point now, double frames) noexcept;
  std::optional<Mismatch> judge(std::uint32_t local_rate) noexcept;

  bool measuring_ = false;
  Clock::time_point last_arrival_{};
  Clock::time_point window_start_{};
  double position_ = 0;  // frames since the window's first packet
  double arrived_frames_ = 0;
  double arrived_packets_ = 0;
  LineFit first_half_;
  LineFit second_half_;
  std::optional<Told> told_;
};

}  // namespace ruvane::net_audio
