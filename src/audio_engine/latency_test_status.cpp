/*
 * Writes a latency test status as one JSON object whose keys follow the struct's field order;
 * to_json wraps write_json and returns a standalone string.
 */
#include "audio_engine/latency_test_status.hpp"

namespace ruvane::audio_engine {

void write_json(json::Writer& out, const LatencyTestStatus& s) {
  out.begin_object();
  out.key("running").boolean(s.running);
  out.key("finished").boolean(s.finished);
  out.key("responding").boolean(s.responding);
  out.key("error").optional_string(s.error);
  out.key("completed").unsigned_integer(s.completed);
  out.key("lost").unsigned_integer(s.lost);
  out.key("total").unsigned_integer(s.total);
  out.key("round_trips_ms").begin_array();
  // The round trips are written in their stored order, and an empty vector yields an empty array.
  for (const double ms : s.round_trips_ms) out.f64(ms);
  out.end_array();
  // The four statistics stay absent until latency_stats fills them, and the writer's optional form
  // carries that absence into the JSON.
  out.key("avg_one_way_ms").optional_f64(s.avg_one_way_ms);
  out.key("min_one_way_ms").optional_f64(s.min_one_way_ms);
  out.key("max_one_way_ms").optional_f64(s.max_one_way_ms);
  out.key("jitter_ms").optional_f64(s.jitter_ms);
  out.end_object();
}

std::string to_json(const LatencyTestStatus& status) {
  json::Writer out;
  write_json(out, status);
  return out.take();
}

}  // namespace ruvane::audio_engine
