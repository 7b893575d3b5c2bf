#include "latency_test/responder_timeout.hpp"

#include <cstdint>

#include "log/log.hpp"

namespace ruvane::latency_test {

void check_responder_timeout(audio_engine::LatencyTestState& latency) {
  if (!latency.responder_mode.load()) return;
  const std::uint64_t now = latency.nanos_now();
  const std::uint64_t last = latency.responder_activity_ns.load();
  const std::uint64_t idle = now > last ? now - last : 0;
  if (idle <= static_cast<std::uint64_t>(responder_timeout.count())) return;
  log::warn(log::targets::latency_test, "Latency test responder timed out, leaving test mode");
  if (latency.responder_mode.exchange(false)) latency.test_mode.store(false);
}

}  // namespace ruvane::latency_test
