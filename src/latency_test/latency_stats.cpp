/*
 * Summarises round trips as one-way figures: each is halved, a first pass sums and tracks min and
 * max, and a second sums squared deviations from the mean.
 */
#include "latency_test/latency_stats.hpp"

#include <algorithm>
#include <cmath>

namespace ruvane::latency_test {

LatencyStats latency_stats(std::span<const double> round_trips_ms) {
  if (round_trips_ms.empty()) return {};

  const auto one_way = [](double round_trip) { return round_trip * 0.5; };
  const auto count = static_cast<double>(round_trips_ms.size());

  double sum = 0.0;
  double lowest = one_way(round_trips_ms.front());
  double highest = lowest;
  for (const double rt : round_trips_ms) {
    const double x = one_way(rt);
    sum += x;
    lowest = std::min(lowest, x);
    highest = std::max(highest, x);
  }
  const double mean = sum / count;

  double squares = 0.0;
  for (const double rt : round_trips_ms) {
    const double deviation = one_way(rt) - mean;
    squares += deviation * deviation;
  }
  // E.g. 20 and 30 ms give 10 and 15 one way: mean 12.5, squares 12.5, jitter sqrt(6.25) = 2.5.
  return LatencyStats{mean, lowest, highest, std::sqrt(squares / count)};
}

}  // namespace ruvane::latency_test
