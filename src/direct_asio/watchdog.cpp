#include "direct_asio/watchdog.hpp"

#include <cmath>

#include "latency_test/responder_timeout.hpp"
#include "log/log.hpp"

namespace ruvane::direct_asio {
namespace {

namespace targets = log::targets;
using Clock = std::chrono::steady_clock;

// Checks in a row without a call, after the first, before the driver counts
// as stalled: the fourth check without a call, 2 s.
constexpr int stall_checks = 3;

// A pause the member sees: from the last check that saw a call until the
// calls come back.
class Pause {
 public:
  Pause(audio_engine::RunGate& run, Guarded<audio_engine::OptionalText>& asio_error)
      : run_(run), asio_error_(asio_error) {}

  bool shown() const { return shown_; }

  // The stall warning, once, and the stall text as the engine's ASIO error.
  void show(Clock::time_point last_call_seen) {
    if (shown_) return;
    shown_ = true;
    began_ = last_call_seen;
    log::warn(targets::direct_asio, callback_stalled_text);
    run_.write([this] { *asio_error_.lock() = callback_stalled_text; });
  }

  // The calls came back: the error goes (unless something else replaced
  // it), and the log says how long the sound was gone.
  void end() {
    if (!shown_) return;
    shown_ = false;
    const double seconds = std::chrono::duration<double>(Clock::now() - began_).count();
    run_.write([this] {
      if (auto error = asio_error_.lock(); *error == callback_stalled_text) error->reset();
    });
    log::info(targets::direct_asio, "ASIO callback resumed after a pause",
              {{"seconds", std::round(seconds * 10.0) / 10.0}});
  }

 private:
  audio_engine::RunGate& run_;
  Guarded<audio_engine::OptionalText>& asio_error_;
  bool shown_ = false;
  Clock::time_point began_{};
};

}  // namespace

void wait_watchdog_period(ResetRequests& resets) { resets.wait_for(watchdog_period); }

WatchdogEnd watch_callbacks(const WatchedRun& run, const WatchdogWait& wait) {
  std::uint32_t last = run.callback_count.load();
  auto last_call_seen = Clock::now();
  int unchanged = 0;
  Pause pause(run.run, run.asio_error);
  while (run.run.running()) {
    wait(run.resets);
    if (!run.run.running()) break;
    run.run.write([&] { latency_test::check_responder_timeout(run.latency); });
    if (run.callback_failed.load()) {
      log::warn(targets::direct_asio, callback_failed_text);
      return WatchdogEnd::failed;
    }
    const bool requested = run.resets.take();
    if (requested || run.driver.missed_a_change()) {
      if (!requested) {
        log::warn(targets::direct_asio,
                  "ASIO driver runs at a new buffer size or sample rate without having said so; "
                  "re-creating its buffers");
      }
      if (!run.reset()) {
        log::warn(targets::direct_asio, reset_failed_text);
        return WatchdogEnd::reset_failed;
      }
      // The quiet time of the change is no stall: counting starts afresh.
      last = run.callback_count.load();
      unchanged = 0;
      continue;
    }
    const std::uint32_t count = run.callback_count.load();
    if (count != last) {
      last = count;
      last_call_seen = Clock::now();
      unchanged = 0;
      pause.end();
    } else if (unchanged < stall_checks) {
      ++unchanged;
    } else if (run.driver.presence() == DriverPresence::present) {
      pause.show(last_call_seen);
    } else {
      if (!pause.shown()) log::warn(targets::direct_asio, callback_stalled_text);
      return WatchdogEnd::stalled;
    }
  }
  return WatchdogEnd::stopped;
}

}  // namespace ruvane::direct_asio
