#pragma once
// LatencyTestStatus: the reply of `latency_test_status`, and its JSON form.
// The statistics are filled from latency_stats (latency_test module).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/writer.hpp"

namespace ruvane::audio_engine {

struct LatencyTestStatus {
  static constexpr std::uint32_t rounds_per_test = 10;

  bool running = false;     // a test this side started is under way
  bool finished = false;    // the last test this side started has ended
  bool responding = false;  // this side answers a bandmate's test
  std::optional<std::string> error;
  std::uint32_t completed = 0;
  std::uint32_t lost = 0;
  std::uint32_t total = rounds_per_test;
  std::vector<double> round_trips_ms;
  std::optional<double> avg_one_way_ms;
  std::optional<double> min_one_way_ms;
  std::optional<double> max_one_way_ms;
  std::optional<double> jitter_ms;

  friend bool operator==(const LatencyTestStatus&, const LatencyTestStatus&) = default;
};

void write_json(json::Writer& out, const LatencyTestStatus& status);
std::string to_json(const LatencyTestStatus& status);

}  // namespace ruvane::audio_engine
