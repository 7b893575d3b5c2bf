/*
 * Clears, ends and reads the latency test's results in the shared LatencyTestState; finishing
 * stores the failure text before flipping the flags.
 */
#include "latency_test/latency_results.hpp"

#include <utility>

namespace ruvane::latency_test {

void reset_latency_results(audio_engine::LatencyTestState& latency) {
  latency.completed.store(0);
  latency.lost.store(0);
  latency.finished.store(false);
  latency.peer_responding.store(false);
  latency.send_ping_click.store(false);
  latency.send_echo_click.store(false);
  latency.ping_pending.store(false);
  // Every slot is zeroed, not only those the last test filled, so no stale round trip survives.
  for (auto& slot : latency.round_trips_ns) slot.store(0);
  *latency.result_text.lock() = std::nullopt;
}

void finish_latency_test(audio_engine::LatencyTestState& latency, std::string text) {
  *latency.result_text.lock() = std::move(text);
  latency.test_mode.store(false);
  latency.finished.store(true);
  latency.running.store(false);
}

std::optional<std::string> latency_error_text(audio_engine::LatencyTestState& latency) {
  return latency.result_text.copy();
}

}  // namespace ruvane::latency_test
