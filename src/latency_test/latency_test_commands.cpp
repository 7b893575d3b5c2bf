#include "latency_test/latency_test_commands.hpp"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/os_error.hpp"
#include "latency_test/control_request.hpp"
#include "latency_test/latency_results.hpp"
#include "latency_test/latency_stats.hpp"
#include "latency_test/latency_test_driver.hpp"
#include "log/log.hpp"
#include "net_audio/datagram.hpp"
#include "net_audio/net_thread.hpp"

namespace ruvane::latency_test {
namespace {

using audio_engine::AudioEngineState;
using audio_engine::LatencyTestState;

constexpr const char* test_thread_name = "ruvane-latency-test";

bool peer_session_open(AudioEngineState& engine) {
  return static_cast<bool>(*engine.net_running.lock());  // the flag's value is not consulted
}

// After a failure inside the test thread: the test ends as if stopped (the
// bandmate is asked out of test mode), and the thread lets go of the state,
// so a new test can start. Test thread only.
void abandon_failed_test(LatencyTestState& latency) noexcept {
  latency.running.store(false);
  latency.test_mode.store(false);
  request_control_code(latency, net_audio::control_code::leave_test_mode);
  latency.driver_alive.store(false);
  latency.driver_alive.notify_all();
}

// Starts the detached test thread with its own handle to the state.
std::expected<void, std::string> spawn_test_thread(const std::shared_ptr<LatencyTestState>& latency) {
  try {
    std::thread([latency] {
      net_audio::name_current_thread(test_thread_name);  // the system keeps "ruvane-latency-"
      const bool ended = net_audio::run_contained(test_thread_name, log::targets::latency_test,
                                                  [&] { latency_test_driver(latency); });
      if (!ended) abandon_failed_test(*latency);
    }).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(fmt::format("Could not start latency test: {}", os_error_text(error.code().value())));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> start_latency_test(AudioEngineState& engine) {
  if (!engine.running.load()) return std::unexpected("Audio is not running");
  if (!peer_session_open(engine)) {
    return std::unexpected("Connect to a bandmate before testing latency");
  }
  LatencyTestState& latency = *engine.latency;
  if (latency.running.load()) return {};
  if (latency.responder_mode.load()) {
    return std::unexpected("Your bandmate is already running a latency test");
  }

  // A stopped test's thread may still be finishing its round; it would
  // otherwise count into this test and end it.
  latency.driver_alive.wait(true);
  reset_latency_results(latency);
  latency.driver_alive.store(true);
  latency.running.store(true);
  auto spawned = spawn_test_thread(engine.latency);
  if (!spawned) {
    // No thread will end this test, so it does not count as running.
    latency.running.store(false);
    latency.driver_alive.store(false);
    latency.driver_alive.notify_all();
  }
  return spawned;
}

void stop_latency_test(AudioEngineState& engine) {
  LatencyTestState& latency = *engine.latency;
  latency.running.store(false);
  latency.test_mode.store(false);
  request_control_code(latency, net_audio::control_code::leave_test_mode);
}

audio_engine::LatencyTestStatus latency_test_status(AudioEngineState& engine) {
  LatencyTestState& latency = *engine.latency;

  const std::uint32_t measured =
      std::min<std::uint32_t>(latency.completed.load(), LatencyTestState::max_rounds);
  std::vector<double> round_trips_ms;
  round_trips_ms.reserve(measured);
  for (std::uint32_t k = 0; k < measured; ++k) {
    round_trips_ms.push_back(static_cast<double>(latency.round_trips_ns[k].load()) / 1'000'000.0);
  }
  const LatencyStats stats = latency_stats(round_trips_ms);

  audio_engine::LatencyTestStatus status;
  status.running = latency.running.load();
  status.finished = latency.finished.load();
  status.responding = latency.responder_mode.load();
  status.error = latency_error_text(latency);
  status.completed = latency.completed.load();  // may be one ahead of the list
  status.lost = latency.lost.load();
  status.round_trips_ms = std::move(round_trips_ms);
  status.avg_one_way_ms = stats.avg;
  status.min_one_way_ms = stats.min;
  status.max_one_way_ms = stats.max;
  status.jitter_ms = stats.jitter;
  return status;
}

}  // namespace ruvane::latency_test
