#include "latency_test/latency_test_driver.hpp"

#include <thread>

#include "latency_test/control_request.hpp"
#include "latency_test/latency_results.hpp"
#include "net_audio/datagram.hpp"

namespace ruvane::latency_test {
namespace {

using Clock = std::chrono::steady_clock;
using audio_engine::LatencyTestState;
namespace codes = net_audio::control_code;

// True once the bandmate acknowledged; false after 1.5 s without it or
// when the test was stopped.
bool bandmate_acknowledged(LatencyTestState& latency) {
  const auto deadline = Clock::now() + handshake_wait;
  while (true) {
    if (latency.peer_responding.load()) return true;
    if (Clock::now() >= deadline || !latency.running.load()) return false;
    std::this_thread::sleep_for(handshake_poll);
  }
}

// One ping and its echo. The callback takes ping_pending when it detects
// the echo; whichever side takes it first decides the round, so each round
// ends exactly once, as completed or as lost.
void run_round(LatencyTestState& latency) {
  latency.ping_pending.store(true);  // before the click request: the echo finds it set
  latency.send_ping_click.store(true);
  const auto deadline = Clock::now() + echo_wait;
  while (latency.ping_pending.load() && Clock::now() < deadline) {
    std::this_thread::sleep_for(echo_poll);
  }
  if (latency.ping_pending.exchange(false)) latency.lost.fetch_add(1);
  std::this_thread::sleep_for(round_pause);
}

void measure(LatencyTestState& latency) {
  latency.responder_mode.store(false);
  latency.test_mode.store(true);
  std::this_thread::sleep_for(settle_pause);
  for (std::size_t round = 0; round < LatencyTestState::max_rounds; ++round) {
    if (!latency.running.load()) break;
    run_round(latency);
  }
  latency.test_mode.store(false);
  request_control_code(latency, codes::leave_test_mode);
  latency.finished.store(true);  // before running clears: a poller sees both
  latency.running.store(false);
}

}  // namespace

void latency_test_driver(std::shared_ptr<LatencyTestState> latency) {
  LatencyTestState& state = *latency;
  request_control_code(state, codes::enter_test_mode);
  if (bandmate_acknowledged(state)) {
    measure(state);
  } else {
    request_control_code(state, codes::leave_test_mode);
    finish_latency_test(state, no_answer_text);
  }
  state.driver_alive.store(false);
  state.driver_alive.notify_all();
}

}  // namespace ruvane::latency_test
