#pragma once
// Everything around the initiator's test thread, played by one thread that
// ticks every millisecond: the sender that sends queued control codes, a
// bandmate that acknowledges code 1 (as the receiver's code 3 would), and
// the initiator's buffer-switch callback, which takes the ping request,
// stamps ping_sent_ns and, after the round's echo delay, detects the echo
// by the same rules as the real callback.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "audio_engine/audio_engine_state.hpp"

namespace ruvane::latency_test::testing {

using namespace std::chrono_literals;

class FakeBandmate {
 public:
  using Clock = std::chrono::steady_clock;
  using EchoDelay = std::optional<std::chrono::milliseconds>;  // none: never echoes

  struct Options {
    bool acknowledges = true;
    // Echo delay of the k-th ping; pings past the list use `echo`.
    std::vector<EchoDelay> echo_delays{};
    EchoDelay echo = 20ms;
  };

  FakeBandmate(std::shared_ptr<audio_engine::LatencyTestState> latency, Options options)
      : latency_(std::move(latency)), options_(std::move(options)), thread_([this] { run(); }) {}
  FakeBandmate(const FakeBandmate&) = delete;
  FakeBandmate& operator=(const FakeBandmate&) = delete;
  ~FakeBandmate() {
    stop_.store(true);
    thread_.join();
  }

  // The control codes sent so far, in order.
  std::vector<std::uint8_t> codes_sent() const {
    std::lock_guard lock(mutex_);
    return codes_;
  }
  // Whether every queued control code has been sent and is in codes_sent():
  // a code leaves the queue and is recorded under the same lock.
  bool all_codes_sent() const {
    std::lock_guard lock(mutex_);
    return latency_->control_repeats.load() == 0;
  }
  // Ping clicks the callback has written so far.
  int pings() const { return pings_.load(); }
  // Whether the callback ever ran in test mode.
  bool saw_test_mode() const { return saw_test_mode_.load(); }

 private:
  void run() {
    auto& latency = *latency_;
    std::optional<Clock::time_point> echo_due;
    while (!stop_.load()) {
      send_queued_code(latency);
      const bool test = latency.test_mode.load();
      if (test) saw_test_mode_.store(true);
      if (test && latency.send_ping_click.exchange(false)) {
        latency.ping_sent_ns.store(latency.nanos_now());
        const auto k = static_cast<std::size_t>(pings_.fetch_add(1));
        const EchoDelay delay = k < options_.echo_delays.size() ? options_.echo_delays[k] : options_.echo;
        echo_due.reset();
        if (delay) echo_due = Clock::now() + *delay;
      }
      if (echo_due && Clock::now() >= *echo_due) {
        echo_due.reset();
        detect_echo(latency);
      }
      std::this_thread::sleep_for(1ms);
    }
  }

  void send_queued_code(audio_engine::LatencyTestState& latency) {
    std::unique_lock lock(mutex_);  // see all_codes_sent
    std::uint32_t left = latency.control_repeats.load();
    while (left > 0 && !latency.control_repeats.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 0) return;
    const auto code = static_cast<std::uint8_t>(latency.control_code.load());
    codes_.push_back(code);
    lock.unlock();
    if (code == 1 && options_.acknowledges) latency.peer_responding.store(true);
  }

  static void detect_echo(audio_engine::LatencyTestState& latency) {
    const std::uint64_t t = latency.nanos_now();
    if (!latency.ping_pending.exchange(false)) return;
    const std::uint32_t k = latency.completed.load();
    const std::uint64_t sent = latency.ping_sent_ns.load();
    if (k >= audio_engine::LatencyTestState::max_rounds || t <= sent) return;
    latency.round_trips_ns[k].store(t - sent);
    latency.completed.fetch_add(1);
  }

  std::shared_ptr<audio_engine::LatencyTestState> latency_;
  const Options options_;
  mutable std::mutex mutex_;
  std::vector<std::uint8_t> codes_;
  std::atomic<int> pings_{0};
  std::atomic<bool> saw_test_mode_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace ruvane::latency_test::testing
