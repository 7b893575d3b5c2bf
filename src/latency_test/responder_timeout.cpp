/*
 * Checks a responder's idle time against responder_timeout; the wrapper reads the clock and the
 * _at form does the rest.
 */
#include "latency_test/responder_timeout.hpp"

#include "log/log.hpp"

namespace ruvane::latency_test {

void check_responder_timeout(audio_engine::LatencyTestState& latency) {
  check_responder_timeout_at(latency, latency.nanos_now());
}

void check_responder_timeout_at(audio_engine::LatencyTestState& latency, std::uint64_t now_ns) {
  if (!latency.responder_mode.load()) return;
  const std::uint64_t last = latency.responder_activity_ns.load();
  // A stamp ahead of now counts as zero idle rather than wrapping the unsigned subtraction.
  const std::uint64_t idle = now_ns > last ? now_ns - last : 0;
  if (idle <= static_cast<std::uint64_t>(responder_timeout.count())) return;
  log::warn(log::targets::latency_test, "Latency test responder timed out, leaving test mode");
  // The exchange lets only the caller that takes responder_mode clear test_mode.
  if (latency.responder_mode.exchange(false)) latency.test_mode.store(false);
}

}  // namespace ruvane::latency_test
