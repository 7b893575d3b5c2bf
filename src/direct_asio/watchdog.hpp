#pragma once
// The host's watchdog: every 500 ms (sooner when the driver asks for a
// reset) it checks that the driver keeps calling back, and decides how a
// run ends.
//
// - A failed callback ends the run.
// - A reset request, or a change the driver ran at without asking (its
//   notice was lost), re-creates the buffers; the run goes on.
// - Four checks in a row without a call (2 s) from a driver that is gone,
//   or cannot tell, end the run as stalled. From a driver that is still
//   there it is a pause: the stall is logged once and shown as the
//   engine's ASIO error until the calls come back, and the run goes on.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "audio_engine/audio_engine_state.hpp"
#include "direct_asio/host_layer.hpp"
#include "direct_asio/reset_requests.hpp"

namespace ruvane::direct_asio {

inline constexpr std::chrono::milliseconds watchdog_period{500};

inline constexpr const char* callback_failed_text = "ASIO callback panicked — audio stopped";
inline constexpr const char* callback_stalled_text =
    "ASIO callback stalled for 2s — driver likely reset. Leave and rejoin to restart.";
inline constexpr const char* reset_failed_text =
    "ASIO driver could not restart at its new buffer size — audio stopped. Leave and rejoin to "
    "restart.";

// How the watchdog waits between two checks; the product waits 500 ms, or
// less when the driver asks for a reset.
using WatchdogWait = std::function<void(ResetRequests& resets)>;
void wait_watchdog_period(ResetRequests& resets);

// Re-creates the driver's buffers at its new size and rate; false when the
// driver could not go on.
using ResetDriver = std::function<bool()>;

enum class WatchdogEnd { stopped, failed, stalled, reset_failed };

// What the watchdog watches, all owned by the run.
struct WatchedRun {
  // The run flag behind the run's gate; the watchdog's writes into the
  // engine (asio_error, the latency test's time-out) go through the gate.
  audio_engine::RunGate& run;
  audio_engine::LatencyTestState& latency;
  const std::atomic<std::uint32_t>& callback_count;
  const std::atomic<bool>& callback_failed;
  ResetRequests& resets;
  AsioDriver& driver;
  ResetDriver reset;
  // The engine's asio_error: the stall text while a pause lasts.
  Guarded<audio_engine::OptionalText>& asio_error;
};

// Watches until the run flag is cleared or the driver is done for; logs
// what ends it (the warnings) and each pause. A run stopped during a wait
// ends as stopped, whatever the wait saw. The audio thread; blocks; not
// real-time safe.
WatchdogEnd watch_callbacks(const WatchedRun& run, const WatchdogWait& wait);

}  // namespace ruvane::direct_asio
