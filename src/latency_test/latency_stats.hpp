#pragma once
// The latency test's summary of its measured round trips.

#include <optional>
#include <span>

namespace ruvane::latency_test {

// One-way figures in milliseconds; all absent when nothing was measured.
struct LatencyStats {
  std::optional<double> avg;
  std::optional<double> min;
  std::optional<double> max;
  std::optional<double> jitter;  // population standard deviation

  friend bool operator==(const LatencyStats&, const LatencyStats&) = default;
};

// Mean (summed in list order), minimum, maximum and population standard
// deviation of the one-way times, each half a round trip. Any thread; pure.
LatencyStats latency_stats(std::span<const double> round_trips_ms);

}  // namespace ruvane::latency_test
