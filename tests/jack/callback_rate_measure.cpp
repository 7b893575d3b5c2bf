// A measurement, not a check: how regularly the JACK host calls the buffer
// switch over 10 s on a dummy server (48000 Hz, 256 frames). Run by hand:
//   test_jack --gtest_also_run_disabled_tests --gtest_filter='*CallbackRate*'
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "audio_engine/audio_engine_state.hpp"
#include "audio_engine/audio_session.hpp"
#include "log/capture.hpp"
#include "platform/jack/jack_host.hpp"
#include "support/jack_server.hpp"

namespace ruvane::platform {
namespace {

using namespace std::chrono;

// Written by the wrapped callback and read by the test thread, so every field is atomic. count is
// the number of calls, last_ns is the steady-clock time of the previous call, and max_gap_ns is
// the largest interval seen between calls. last_ns holds 0 until the first call.
struct CallbackStats {
  std::atomic<std::uint64_t> count{0};
  std::atomic<std::int64_t> last_ns{0};
  std::atomic<std::int64_t> max_gap_ns{0};
};

// Wraps the JACK driver's callback to time every call.
class TimedDriver final : public direct_asio::AsioDriver {
 public:
  // stats is held by reference, so the CallbackStats must outlive the driver. In the test it is
  // declared before the engine, and stop_audio runs before either goes out of scope.
  TimedDriver(std::unique_ptr<direct_asio::AsioDriver> inner, CallbackStats& stats)
      : inner_(std::move(inner)), stats_(stats) {}
  // Every member but register_callback forwards unchanged to the wrapped driver, so the engine
  // sees the JACK driver as it is, apart from the timing.
  std::expected<direct_asio::ChannelCounts, direct_asio::AsioErrorKind> channels() override {
    return inner_->channels();
  }
  std::expected<direct_asio::AsioStream, direct_asio::AsioErrorKind> prepare_output_stream(
      std::size_t n) override {
    return inner_->prepare_output_stream(n);
  }
  std::expected<direct_asio::AsioStreams, direct_asio::AsioErrorKind> prepare_input_stream(
      direct_asio::AsioStream output, std::size_t n) override {
    return inner_->prepare_input_stream(std::move(output), n);
  }
  std::expected<double, direct_asio::AsioErrorKind> sample_rate() override {
    return inner_->sample_rate();
  }
  direct_asio::BufferSizeRange buffer_size_range() override { return inner_->buffer_size_range(); }
  void register_callback(direct_asio::BufferSwitchCallback callback) override {
    inner_->register_callback(
        [callback = std::move(callback), &stats = stats_](std::int64_t index) mutable noexcept {
          // Nanoseconds since the steady clock's epoch, as a 64-bit count.
          const auto now = duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
          // exchange stores this call's time and returns the previous one in a single step, so
          // each gap is measured against exactly one earlier call.
          const auto last = stats.last_ns.exchange(now);
          // last == 0 marks the first call, which has no gap to measure. At 256 frames and 48000
          // Hz, a steady gap is about 5333333 ns.
          if (last != 0 && now - last > stats.max_gap_ns.load()) stats.max_gap_ns.store(now - last);
          stats.count.fetch_add(1);
          // The time is taken on entry, before the engine's callback runs, so a gap spans from one
          // entry to the next, including the previous callback's own work.
          callback(index);
        });
  }
  std::expected<void, direct_asio::AsioErrorKind> start() override { return inner_->start(); }
  void stop() override { inner_->stop(); }
  void release_streams() override { inner_->release_streams(); }
  void register_reset_request(direct_asio::ResetRequest request) override {
    inner_->register_reset_request(std::move(request));
  }
  std::expected<direct_asio::AsioStreams, direct_asio::AsioErrorKind> recreate_streams() override {
    return inner_->recreate_streams();
  }
  direct_asio::DriverPresence presence() override { return inner_->presence(); }
  bool missed_a_change() override { return inner_->missed_a_change(); }

 private:
  std::unique_ptr<direct_asio::AsioDriver> inner_;
  CallbackStats& stats_;
};

class TimedHost final : public direct_asio::AsioHost {
 public:
  // make_jack_host builds the real JACK host, and this class only wraps the drivers it loads.
  explicit TimedHost(CallbackStats& stats) : inner_(make_jack_host()), stats_(stats) {}
  std::vector<std::string> driver_names() override { return inner_->driver_names(); }
  std::expected<std::unique_ptr<direct_asio::AsioDriver>, direct_asio::LoadError> load_driver(
      std::string_view name) override {
    auto driver = inner_->load_driver(name);
    // A load failure is passed on with its error unchanged. A loaded driver is wrapped so its
    // callbacks go through the timer.
    if (!driver) return std::unexpected(driver.error());
    return std::make_unique<TimedDriver>(std::move(*driver), stats_);
  }

 private:
  std::unique_ptr<direct_asio::AsioHost> inner_;
  CallbackStats& stats_;
};

TEST(Measure, DISABLED_CallbackRateOverTenSeconds) {
  test_support::JackServer server;
  ASSERT_TRUE(server.running());
  ::setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
  log::LogCapture capture;
  CallbackStats stats;
  audio_engine::AudioEngineState engine;
  // The factory lambda captures stats by reference, so every host the engine builds reports into
  // this one CallbackStats.
  ASSERT_TRUE(audio_engine::start_audio(engine, [&] { return std::make_unique<TimedHost>(stats); })
                  .has_value());
  ASSERT_TRUE(capture.wait_for("ASIO full-duplex running", seconds(20)));
  // 200 ms lets the start-up calls pass before the baseline is taken. Clearing max_gap_ns keeps
  // start-up gaps out of the result. last_ns is not cleared, so the first measured gap runs from
  // the last call before the reset.
  std::this_thread::sleep_for(milliseconds(200));
  const auto start_count = stats.count.load();
  stats.max_gap_ns.store(0);
  const auto begin = steady_clock::now();
  std::this_thread::sleep_for(seconds(10));
  // Calls within the window only, as the difference from the baseline count.
  const auto count = stats.count.load() - start_count;
  const double elapsed = duration<double>(steady_clock::now() - begin).count();
  const auto max_gap_ns = stats.max_gap_ns.load();
  audio_engine::stop_audio(engine);
  // 48000 / 256 = 187.5 calls per second, so about 1875 in 10 s, and one period is 256 / 48000 s ≈
  // 5.333 ms.
  std::printf("callbacks in %.3f s: %llu, expected %.1f (48000 / 256 per second); "
              "largest gap %.3f ms (period 5.333 ms); engine max_asio_gap_ms %u\n",
              elapsed, static_cast<unsigned long long>(count), elapsed * 48000.0 / 256.0,
              static_cast<double>(max_gap_ns) / 1e6, engine.counters->max_asio_gap_ms.load());
}

}  // namespace
}  // namespace ruvane::platform
