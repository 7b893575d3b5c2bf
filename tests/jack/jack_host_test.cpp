// The JACK host against a real JACK server with the dummy backend.
#include "platform/jack/jack_host.hpp"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "audio_engine/audio_engine_state.hpp"
#include "audio_engine/audio_session.hpp"
#include "audio_engine/audio_settings.hpp"
#include "audio_engine/driver_scan.hpp"
#include "log/capture.hpp"
#include "support/log_wait.hpp"
#include "support/jack_server.hpp"

namespace ruvane::platform {
namespace {

using namespace std::chrono_literals;
using audio_engine::AudioEngineState;
using test_support::JackServer;

// Points this process's JACK clients at `server`.
void use_server(const std::string& server) { ::setenv("JACK_DEFAULT_SERVER", server.c_str(), 1); }

// With a server reachable, the driver name is "JACK (" + server name + ")". That single name is
// what both the host and the engine's driver scan list.
TEST(JackHost, AReachableServerIsTheOneDriver) {
  JackServer server;
  ASSERT_TRUE(server.running());
  use_server(server.name());
  EXPECT_EQ(jack_driver_name(), "JACK (" + server.name() + ")");
  EXPECT_EQ(make_jack_host()->driver_names(), std::vector<std::string>{jack_driver_name()});
  EXPECT_EQ(audio_engine::list_asio_drivers(make_jack_host),
            std::vector<std::string>{jack_driver_name()});
}

TEST(JackHost, NoServerNoDriverAndNothingStarted) {
  // unused_name points the clients at a server that is not running, so the host lists no driver
  // and loading by the name fails.
  use_server(JackServer::unused_name());
  EXPECT_TRUE(make_jack_host()->driver_names().empty());
  auto loaded = make_jack_host()->load_driver(jack_driver_name());
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().name(), "LoadDriverFailed");
}

// A second load on the same host fails with DriverAlreadyExists while the first driver is alive.
TEST(JackHost, OneDriverPerProcess) {
  JackServer server;
  ASSERT_TRUE(server.running());
  use_server(server.name());
  auto host = make_jack_host();
  auto first = host->load_driver(jack_driver_name());
  ASSERT_TRUE(first.has_value());
  auto second = host->load_driver(jack_driver_name());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().name(), "DriverAlreadyExists");
  // Resetting the unique_ptr destroys the first driver, after which a load succeeds again.
  first->reset();
  EXPECT_TRUE(host->load_driver(jack_driver_name()).has_value());
}

TEST(JackHost, DriverReportsTheServersPortsRateAndPeriod) {
  // A server at 44100 Hz with 128-frame periods, so the reported rate and preferred size can be
  // told apart from the defaults.
  JackServer server(44100, 128);
  ASSERT_TRUE(server.running());
  use_server(server.name());
  auto driver = make_jack_host()->load_driver(jack_driver_name());
  ASSERT_TRUE(driver.has_value());
  auto& d = **driver;
  const auto counts = d.channels();
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(counts->inputs, 2);  // the dummy backend's capture ports
  EXPECT_EQ(counts->outputs, 2);
  EXPECT_EQ(d.sample_rate(), 44100.0);
  EXPECT_EQ(d.buffer_size_range().preferred, 128);
  auto output = d.prepare_output_stream(2);
  ASSERT_TRUE(output.has_value());
  // The input stream is prepared from the moved output stream and returns both. Here 2 output
  // channels and 1 input channel are asked for, and the input side gets the server's period.
  auto streams = d.prepare_input_stream(std::move(*output), 1);
  ASSERT_TRUE(streams.has_value());
  EXPECT_EQ(streams->input->channels.size(), 1U);
  EXPECT_EQ(streams->output->channels.size(), 2U);
  EXPECT_EQ(streams->input->buffer_size, 128);

  // Buffer switches alternate the halves, 0, 1, 0, ...
  std::atomic<int> calls{0};
  std::atomic<int> wrong_order{0};
  d.register_callback([&](std::int64_t index) noexcept {
    // The expected half is calls % 2, checked before the increment: call 0 wants index 0, call 1
    // wants 1, call 2 wants 0.
    if (index != calls.load() % 2) ++wrong_order;
    ++calls;
  });
  ASSERT_TRUE(d.start().has_value());
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // Polls every 10 ms until 20 calls have come, or until 20 s have passed.
  while (calls.load() < 20 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  d.stop();
  EXPECT_GE(calls.load(), 20);
  EXPECT_EQ(wrong_order.load(), 0);
  const int after_stop = calls.load();
  // Nothing may come after stop(): ten periods of 5 ms to see none come.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(calls.load(), after_stop);
  // Streams are released only after stop(), once no callback can still use them.
  d.release_streams();
}

// The server's period changes between the two streams: both still get the
// period the output stream was prepared with, so no half is smaller than
// the block the callback writes into it.
TEST(JackHost, BothStreamsKeepOnePeriodWhenTheServerChangesItInBetween) {
  JackServer server(48000, 128);
  ASSERT_TRUE(server.running());
  use_server(server.name());
  auto driver = make_jack_host()->load_driver(jack_driver_name());
  ASSERT_TRUE(driver.has_value());
  auto& d = **driver;
  auto output = d.prepare_output_stream(2);
  ASSERT_TRUE(output.has_value());
  ASSERT_EQ(output->buffer_size, 128);

  jack_status_t status{};
  // JackNoStartServer with JackServerName attaches to this test's named server only, and never
  // starts a server of its own.
  jack_client_t* changer = jack_client_open(
      "period-changer", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
      server.name().c_str());
  ASSERT_NE(changer, nullptr);
  ASSERT_EQ(jack_set_buffer_size(changer, 256), 0);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // The size is polled until the server reports 256, since the change may take effect after
  // jack_set_buffer_size returns.
  while (jack_get_buffer_size(changer) != 256 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(jack_get_buffer_size(changer), 256U);

  auto streams = d.prepare_input_stream(std::move(*output), 2);
  ASSERT_TRUE(streams.has_value());
  // Prepared after the change, the input stream still gets 128, the period the output stream was
  // prepared with.
  EXPECT_EQ(streams->input->buffer_size, 128);
  EXPECT_EQ(streams->output->buffer_size, 128);

  // Running at the new period, the driver stays silent rather than calling
  // back with blocks larger than its halves: the other client counts the
  // server's cycles, so the silence is judged over 20 real cycles however
  // slowly they come.
  std::atomic<int> cycles{0};
  // A lambda without captures converts to JACK's process callback pointer. The void* is the cycles
  // counter passed at registration, and returning 0 keeps the client running.
  const auto count_cycle = [](jack_nframes_t, void* count) {
    static_cast<std::atomic<int>*>(count)->fetch_add(1);
    return 0;
  };
  jack_set_process_callback(changer, count_cycle, &cycles);
  ASSERT_EQ(jack_activate(changer), 0);
  std::atomic<int> calls{0};
  d.register_callback([&](std::int64_t) noexcept { ++calls; });
  ASSERT_TRUE(d.start().has_value());
  // The baseline is taken after start(), so the 20 cycles counted all fall while the driver is
  // started.
  const int cycles_at_start = cycles.load();
  const auto silence_deadline = std::chrono::steady_clock::now() + 20s;
  while (cycles.load() < cycles_at_start + 20 && std::chrono::steady_clock::now() < silence_deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(cycles.load(), cycles_at_start + 20);
  d.stop();
  // At 256 frames, the 128-frame halves are smaller than a block, so the driver must not have
  // called back once.
  EXPECT_EQ(calls.load(), 0);
  d.release_streams();
  // The changer client is closed last, after the driver has stopped and released its streams.
  jack_client_close(changer);
}

TEST(JackAudio, StartAudioRunsOnTheServer) {
  JackServer server;
  ASSERT_TRUE(server.running());
  use_server(server.name());
  log::LogCapture capture;
  AudioEngineState engine;
  // With the server's defaults, 48000 Hz and 256 frames, the expected latency is 2 × 256 / 48000 s
  // ≈ 10.667 ms.
  ASSERT_TRUE(audio_engine::start_audio(engine, make_jack_host).has_value());
  ASSERT_TRUE(
      ruvane::testing::wait_for_line(capture, "ASIO full-duplex running buffer_size=256",
                                     test_support::jack_client_deadline));
  EXPECT_EQ(engine.asio_error.copy(), std::nullopt);
  EXPECT_EQ(engine.driver_in_use->copy(), jack_driver_name());
  EXPECT_EQ(engine.sample_rate.load(), 48000U);
  EXPECT_EQ(engine.buffer_size.load(), 256U);
  EXPECT_DOUBLE_EQ(audio_engine::get_meters(engine).latency_ms, 10.666666666666666);
  // The callback runs: it measures gaps between calls.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // max_asio_gap_ms stays 0 until the callback has measured a gap between two calls, so a non-zero
  // value shows that the callback ran.
  while (engine.counters->max_asio_gap_ms.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GT(engine.counters->max_asio_gap_ms.load(), 0U);
  audio_engine::stop_audio(engine);
  // The audio thread ends on its own, soon: stop_audio does not wait for it.
  EXPECT_TRUE(ruvane::testing::wait_for_line(capture, "ASIO stopped", test_support::jack_client_deadline));
  EXPECT_FALSE(capture.contains("stalled"));
}

TEST(JackAudio, KillingTheServerStallsTheWatchdog) {
  JackServer server;
  ASSERT_TRUE(server.running());
  use_server(server.name());
  log::LogCapture capture;
  AudioEngineState engine;
  ASSERT_TRUE(audio_engine::start_audio(engine, make_jack_host).has_value());
  ASSERT_TRUE(ruvane::testing::wait_for_line(capture, "ASIO full-duplex running",
                                             test_support::jack_client_deadline));
  // After the kill, the log must show the stall warning first, then the driver-reset error, then
  // the stop.
  server.kill();
  ASSERT_TRUE(
      ruvane::testing::wait_for_line(capture, "ASIO stopped", test_support::jack_client_deadline));
  const auto stall = capture.find("ASIO callback stalled for 2s");
  const auto reset = capture.find("ERROR ruvane_app::direct_asio: ASIO driver was reset");
  const auto stopped = capture.find("ASIO stopped");
  EXPECT_GE(stall, 0);
  EXPECT_LT(stall, reset);
  EXPECT_LT(reset, stopped);
  // The engine still counts as running, keeping its 256-frame size and the stall message, until
  // stop_audio clears running.
  EXPECT_TRUE(engine.running.load());
  EXPECT_EQ(audio_engine::get_meters(engine).buffer_size, 256U);
  EXPECT_EQ(engine.asio_error.copy(),
            "ASIO callback stalled for 2s — driver likely reset. Leave and rejoin to restart.");
  audio_engine::stop_audio(engine);
  EXPECT_FALSE(engine.running.load());
}

TEST(JackAudio, NoServerLeavesTheNoDriversError) {
  use_server(JackServer::unused_name());
  log::LogCapture capture;
  AudioEngineState engine;
  // With no server, start_audio still succeeds and leaves the engine running with the no-drivers
  // message as its error.
  ASSERT_TRUE(audio_engine::start_audio(engine, make_jack_host).has_value());
  EXPECT_TRUE(engine.running.load());
  EXPECT_EQ(engine.asio_error.copy(),
            "No ASIO drivers found. Install an ASIO driver for your audio interface.");
  audio_engine::stop_audio(engine);
}

}  // namespace
}  // namespace ruvane::platform
