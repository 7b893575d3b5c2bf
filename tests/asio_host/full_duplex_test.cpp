// The ASIO host's run against the scripted fake host: driver order, failure
// texts, what it records in the engine, and the watchdog, stepped check by
// check (the watchdog's wait is the test's).
#include "direct_asio/full_duplex.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audio_engine/audio_engine_state.hpp"
#include "common/shared_words.hpp"
#include "log/capture.hpp"
#include "support/fake_asio_host.hpp"

namespace ruvane::direct_asio {
namespace {

using audio_engine::AudioEngineState;
using test_support::FakeAsioControl;
using test_support::FakeDriverScript;

constexpr const char* no_full_duplex =
    "No ASIO driver could start full duplex audio. Check that your interface is connected and "
    "not in use by another app.";

// One run's inputs over a test-owned engine; the test keeps the capture
// ring's consumer.
struct RunRig {
  AudioEngineState engine;
  audio_engine::RunFlag running = std::make_shared<std::atomic<bool>>(true);
  std::optional<ringbuf::RingConsumer> capture_consumer;

  FullDuplexInputs inputs(std::optional<std::string> preferred = std::nullopt) {
    auto [monitor_producer, monitor_consumer] = ringbuf::RingBuffer::create(4096);
    auto [capture_producer, capture] = ringbuf::RingBuffer::create(4096);
    auto [playback_producer, playback_consumer] = ringbuf::RingBuffer::create(4096);
    capture_consumer.emplace(std::move(capture));
    return {std::move(monitor_producer), std::move(monitor_consumer), std::move(capture_producer),
            std::move(playback_consumer), &engine.peak, &engine.volume, &engine.buffer_size,
            &engine.sample_rate, &engine.recv_buf, &engine.send_buf, &engine.skipped,
            std::make_shared<audio_engine::RunGate>(running),
            engine.buffer_frames, engine.counters, engine.latency, engine.channels,
            std::move(preferred), engine.driver_in_use, &engine.asio_error};
  }
};

// The messages of the direct_asio and audio_engine lines, in order.
std::vector<std::string> messages(const log::LogCapture& capture) {
  std::vector<std::string> out;
  for (const auto& line : capture.lines()) {
    for (std::string_view target : {"ruvane_app::direct_asio: ", "ruvane_app::audio_engine: "}) {
      const auto at = line.find(target);
      if (at != std::string::npos) out.push_back(line.substr(at + target.size()));
    }
  }
  return out;
}

std::vector<std::string> tried(const log::LogCapture& capture) {
  std::vector<std::string> out;
  for (const auto& message : messages(capture)) {
    if (message.starts_with("Trying ASIO driver driver_name=")) out.push_back(message.substr(31));
  }
  return out;
}

// Runs the host on a thread of its own, as the engine does: the run raises
// its thread's priority and pins it, which the test's main thread must not get.
std::expected<void, std::string> run_apart(FullDuplexInputs inputs, const MakeAsioHost& make_host,
                                           const WatchdogWait& wait) {
  std::expected<void, std::string> outcome;
  std::thread thread([&] { outcome = run_full_duplex(std::move(inputs), make_host, wait); });
  thread.join();
  return outcome;
}

WatchdogWait never_wait() {
  return [](ResetRequests&) { FAIL() << "the watchdog should not have run"; };
}

FakeDriverScript failing_load(std::string name) {
  return {.name = std::move(name), .load_error = LoadError{LoadError::Kind::LoadDriverFailed}};
}

TEST(DriverOrder, TriedByRankWithoutAPreferredDriver) {
  log::LogCapture capture;
  auto control = FakeAsioControl::create(
      {failing_load("Realtek ASIO"), failing_load("ASIO4ALL"), failing_load("Studio USB ASIO"),
       failing_load("ASIO DirectX Full Duplex Driver")});
  RunRig run;
  const auto outcome = run_apart(run.inputs(), control->make_host(), never_wait());
  EXPECT_EQ(tried(capture), (std::vector<std::string>{"Studio USB ASIO", "Realtek ASIO", "ASIO4ALL",
                                                      "ASIO DirectX Full Duplex Driver"}));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), std::string(no_full_duplex) +
                                 "\n'Studio USB ASIO': could not load (LoadDriverFailed)"
                                 "\n'Realtek ASIO': could not load (LoadDriverFailed)"
                                 "\n'ASIO4ALL': could not load (LoadDriverFailed)"
                                 "\n'ASIO DirectX Full Duplex Driver': could not load (LoadDriverFailed)");
  EXPECT_EQ(messages(capture).front(),
            "Available ASIO drivers drivers=[Realtek ASIO, ASIO4ALL, Studio USB ASIO, ASIO DirectX "
            "Full Duplex Driver]");
}

TEST(DriverOrder, ThePreferredDriverInAnyCaseComesFirst) {
  log::LogCapture capture;
  auto control = FakeAsioControl::create(
      {failing_load("Realtek ASIO"), failing_load("ASIO4ALL"), failing_load("Studio USB ASIO"),
       failing_load("ASIO DirectX Full Duplex Driver")});
  RunRig run;
  (void)run_apart(run.inputs("asio4all"), control->make_host(), never_wait());
  EXPECT_EQ(tried(capture), (std::vector<std::string>{"ASIO4ALL", "Studio USB ASIO", "Realtek ASIO",
                                                      "ASIO DirectX Full Duplex Driver"}));
}

TEST(FullDuplexFailures, NoDriverInstalled) {
  log::LogCapture capture;
  auto control = FakeAsioControl::create({});
  RunRig run;
  const auto outcome = run_apart(run.inputs(), control->make_host(), never_wait());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "No ASIO drivers found. Install an ASIO driver for your audio interface.");
  EXPECT_EQ(messages(capture), std::vector<std::string>{"Available ASIO drivers drivers=[]"});
}

TEST(FullDuplexFailures, EachStageFailsWithItsLineInTheOrderTried) {
  log::LogCapture capture;
  auto control = FakeAsioControl::create({
      {.name = "A", .load_error = LoadError{LoadError::Kind::InitializationFailed,
                                            AsioErrorKind::HardwareMalfunction}},
      {.name = "B", .channels_error = AsioErrorKind::HardwareStuck},
      {.name = "C", .output_error = AsioErrorKind::BadMode},
      {.name = "D", .input_error = AsioErrorKind::InvalidInput},
      {.name = "E", .load_error = LoadError{LoadError::Kind::DriverAlreadyExists}},
  });
  RunRig run;
  const auto outcome = run_apart(run.inputs(), control->make_host(), never_wait());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), std::string(no_full_duplex) +
                                 "\n'A': could not load (InitializationFailed(HardwareMalfunction))"
                                 "\n'B': no channels (HardwareStuck)"
                                 "\n'C': playback unavailable (BadMode)"
                                 "\n'D': full duplex unavailable (InvalidInput)"
                                 "\n'E': could not load (DriverAlreadyExists)");
  // Every driver that loaded is released before the next is tried.
  EXPECT_EQ(control->events(),
            (std::vector<std::string>{"load A", "load B", "channels B", "release B", "load C",
                                      "channels C", "prepare_output C 2", "release C", "load D",
                                      "channels D", "prepare_output D 2", "prepare_input D 2",
                                      "release_streams D", "release D", "load E"}));
  EXPECT_EQ(run.engine.driver_in_use->copy(), std::nullopt);
}

TEST(FullDuplexFailures, SecondChannelQueryReturnsTheKindAlone) {
  log::LogCapture capture;
  auto control = FakeAsioControl::create(
      {{.name = "Flaky", .second_channels_error = AsioErrorKind::HardwareMalfunction}});
  RunRig run;
  const auto outcome = run_apart(run.inputs(), control->make_host(), never_wait());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "HardwareMalfunction");
  EXPECT_EQ(run.engine.driver_in_use->copy(), "Flaky");
  EXPECT_EQ(control->events().back(), "release Flaky");
}

TEST(FullDuplexFailures, StartFailureReleasesTheDriver) {
  log::LogCapture capture;
  auto control = FakeAsioControl::create({{.name = "Stuck", .start_error = AsioErrorKind::HardwareStuck}});
  RunRig run;
  const auto outcome = run_apart(run.inputs(), control->make_host(), never_wait());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "ASIO start: HardwareStuck");
  const auto events = control->events();
  EXPECT_EQ(std::vector<std::string>(events.end() - 3, events.end()),
            (std::vector<std::string>{"start Stuck", "release_streams Stuck", "release Stuck"}));
}

TEST(AsioThreadMain, StoresAndLogsTheFailure) {
  log::LogCapture capture;
  auto control = FakeAsioControl::create({});
  RunRig run;
  auto start_error = std::make_shared<Guarded<audio_engine::OptionalText>>();
  std::thread([&] { asio_thread_main(run.inputs(), control->make_host(), start_error); }).join();
  EXPECT_EQ(start_error->copy(),
            "No ASIO drivers found. Install an ASIO driver for your audio interface.");
  EXPECT_TRUE(capture.contains(
      "ERROR ruvane_app::audio_engine: ASIO full-duplex failed error=No ASIO drivers found."));
}

// What a wait of a stepped run may do instead of making buffer switches.
constexpr int bad_index = -1;        // one switch with a bad index
constexpr int stopped_quiet = -2;    // the run is stopped; no switch
constexpr int stopped_failed = -3;   // one switch with a bad index, then the run is stopped

// A run that opens a driver; the watchdog's waits follow `per_check`: the
// number of buffer switches made during each wait, or one of the above.
// After the script, the run flag is cleared.
struct SteppedRun {
  std::shared_ptr<FakeAsioControl> control;
  RunRig run;
  log::LogCapture capture;
  int checks = 0;

  explicit SteppedRun(FakeDriverScript script = {.name = "Interface"})
      : control(FakeAsioControl::create({std::move(script)})) {}

  std::expected<void, std::string> go(std::vector<int> per_check) {
    return run_apart(run.inputs(), control->make_host(), [this, per_check](ResetRequests&) {
      const auto step = static_cast<std::size_t>(checks++);
      if (step >= per_check.size()) {
        run.running->store(false);
        return;
      }
      if (per_check[step] == bad_index || per_check[step] == stopped_failed) control->buffer_switch(2);
      if (per_check[step] == stopped_quiet || per_check[step] == stopped_failed) run.running->store(false);
      if (per_check[step] < 0) return;
      for (int i = 0; i < per_check[step]; ++i) control->buffer_switch(i % 2);
    });
  }

  // The watchdog's last lines (after "ASIO full-duplex running").
  std::vector<std::string> ending() const {
    const auto all = messages(capture);
    auto at = std::find_if(all.begin(), all.end(), [](const std::string& m) {
      return m.starts_with("ASIO full-duplex running");
    });
    return at == all.end() ? all : std::vector<std::string>(at + 1, all.end());
  }
};

constexpr const char* stalled =
    "ASIO callback stalled for 2s — driver likely reset. Leave and rejoin to restart.";
constexpr const char* reset = "ASIO driver was reset (buffer size change?). Restart the app to use new settings.";

TEST(Watchdog, StallsAfterFourChecksWithoutACall) {
  SteppedRun stepped;
  ASSERT_TRUE(stepped.go({3, 0, 0, 0, 0, 0, 0}).has_value());
  EXPECT_EQ(stepped.checks, 5);
  EXPECT_EQ(stepped.ending(), (std::vector<std::string>{stalled, reset, "ASIO stopped"}));
  const auto events = stepped.control->events();
  EXPECT_EQ(std::vector<std::string>(events.end() - 3, events.end()),
            (std::vector<std::string>{"stop Interface", "release_streams Interface",
                                      "release Interface"}));
  // The engine still counts the run as running, keeps its words, and says
  // why the driver is gone.
  EXPECT_TRUE(stepped.run.running->load());
  EXPECT_EQ(stepped.run.engine.buffer_size.load(), 256U);
  EXPECT_EQ(stepped.run.engine.driver_in_use->copy(), "Interface");
  EXPECT_EQ(stepped.run.engine.asio_error.copy(), stalled);
}

TEST(Watchdog, HowTheRunEndsDecidesTheEnginesAsioError) {
  const std::optional<std::string> panicked = "ASIO callback panicked — audio stopped";
  struct Case {
    const char* name;
    std::vector<int> per_check;  // buffer switches per wait, or what else it does
    int checks;
    std::vector<std::string> ending;
    std::optional<std::string> asio_error;
  };
  const Case cases[] = {
      {"stall", {3, 0, 0, 0, 0}, 5, {stalled, reset, "ASIO stopped"}, stalled},
      {"failed callback", {2, bad_index, 5, 5}, 2, {*panicked, reset, "ASIO stopped"}, panicked},
      // stop_audio does not wait for the run, and the next run may have
      // started: whatever the wait saw, a stopped run leaves the engine's
      // ASIO error alone.
      {"stopped during the wait that would stall", {3, 0, 0, 0, stopped_quiet}, 5, {"ASIO stopped"}, std::nullopt},
      {"stopped during a wait with a failed callback", {2, stopped_failed}, 2, {reset, "ASIO stopped"}, std::nullopt},
      {"three quiet checks and a call, then stop", {1, 0, 0, 0, 1, 0, 0, 0, 2}, 10, {"ASIO stopped"},
       std::nullopt},
      {"stop at the first check", {}, 1, {"ASIO stopped"}, std::nullopt},
  };
  // A driver that says it is gone ends the run as one that cannot tell.
  for (const auto presence : {DriverPresence::unknown, DriverPresence::gone})
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(presence == DriverPresence::gone ? "gone" : "unknown");
    SteppedRun stepped({.name = "Interface", .presence = presence});
    ASSERT_TRUE(stepped.go(c.per_check).has_value());
    EXPECT_EQ(stepped.checks, c.checks);
    EXPECT_EQ(stepped.ending(), c.ending);
    EXPECT_EQ(stepped.run.engine.asio_error.copy(), c.asio_error);
  }
}

TEST(FullDuplexRun, LogsTheDriverAndRecordsItInTheEngine) {
  SteppedRun stepped({.name = "Big Interface", .counts = {8, 8}, .frames = 128});
  ASSERT_TRUE(stepped.go({}).has_value());
  EXPECT_EQ(messages(stepped.capture),
            (std::vector<std::string>{
                "Available ASIO drivers drivers=[Big Interface]",
                "Trying ASIO driver driver_name=Big Interface",
                "ASIO driver opened successfully driver_name=Big Interface",
                "ASIO sample rate driver_name=Big Interface sample_rate=48000",
                "ASIO channels ins=8 outs=8",
                "ASIO buffer size range min_buf=32 max_buf=1024 pref_buf=128",
                "ASIO buffers ready buffer_size=128 in_bufs=2 out_bufs=2",
                "ASIO full-duplex running buffer_size=128",
                "ASIO stopped",
            }));
  const auto events = stepped.control->events();
  EXPECT_NE(std::find(events.begin(), events.end(), "prepare_output Big Interface 2"), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), "prepare_input Big Interface 2"), events.end());
  EXPECT_EQ(stepped.run.engine.buffer_size.load(), 128U);
  EXPECT_EQ(stepped.run.engine.sample_rate.load(), 48000U);
  EXPECT_EQ(stepped.run.engine.driver_in_use->copy(), "Big Interface");
}

TEST(FullDuplexRun, OneInputTwoOutputsOpensOneAndTwo) {
  SteppedRun stepped({.name = "Small", .counts = {1, 2}});
  ASSERT_TRUE(stepped.go({}).has_value());
  EXPECT_TRUE(stepped.capture.contains("ASIO channels ins=1 outs=2"));
  EXPECT_TRUE(stepped.capture.contains("ASIO buffers ready buffer_size=256 in_bufs=1 out_bufs=2"));
  const auto events = stepped.control->events();
  EXPECT_NE(std::find(events.begin(), events.end(), "prepare_input Small 1"), events.end());
}

TEST(FullDuplexRun, FailedRateQueryUses44100) {
  SteppedRun stepped({.name = "NoRate", .rate_error = AsioErrorKind::NoRate});
  ASSERT_TRUE(stepped.go({}).has_value());
  EXPECT_TRUE(stepped.capture.contains("ASIO sample rate driver_name=NoRate sample_rate=44100"));
  EXPECT_EQ(stepped.run.engine.sample_rate.load(), 44100U);
}

TEST(FullDuplexRun, TheRegisteredCallbackProcessesTheDriversHalves) {
  SteppedRun stepped({.name = "Interface", .frames = 64});
  bool checked = false;
  const auto outcome = run_apart(
      stepped.run.inputs(), stepped.control->make_host(), [&](ResetRequests&) {
        if (checked) {
          stepped.run.running->store(false);
          return;
        }
        checked = true;
        // Full-scale input on half 1 of the first channel reaches the
        // capture ring, folded to mono, and sets the peak.
        const auto inputs = stepped.control->input_halves();
        ASSERT_EQ(inputs.size(), 2U);
        for (int i = 0; i < 64; ++i) {
          inputs[0][1][i] = 1 << 30;
          inputs[1][1][i] = 1 << 30;
        }
        ASSERT_TRUE(stepped.control->buffer_switch(1));
        EXPECT_EQ(stepped.run.capture_consumer->available(), 64U);
        std::vector<float> block(64);
        stepped.run.capture_consumer->pop(block);
        EXPECT_FLOAT_EQ(block[10], 0.5F);
        EXPECT_FLOAT_EQ(load_f32(stepped.run.engine.peak), 0.5F);
      });
  EXPECT_TRUE(outcome.has_value());
  EXPECT_TRUE(checked);
}

// One buffer switch with full-scale input on half `index` of every input
// channel; how many mono samples it brought to the capture ring.
std::size_t captured_by_one_switch(SteppedRun& stepped, std::int64_t frames, int index) {
  for (const auto& channel : stepped.control->input_halves()) {
    for (std::int64_t i = 0; i < frames; ++i) channel[static_cast<std::size_t>(index)][i] = 1 << 30;
  }
  const std::size_t before = stepped.run.capture_consumer->available();
  if (!stepped.control->buffer_switch(index)) return 0;
  const std::size_t brought = stepped.run.capture_consumer->available() - before;
  std::vector<float> drained(stepped.run.capture_consumer->available());
  stepped.run.capture_consumer->pop(drained);
  return brought;
}

// A run whose driver makes `change` during the watchdog's first wait and
// is stopped at the second; stepped.checks counts the waits.
std::expected<void, std::string> run_with_one_change(SteppedRun& stepped, const std::function<void()>& change) {
  return run_apart(stepped.run.inputs(), stepped.control->make_host(), [&](ResetRequests&) {
    if (stepped.checks++ == 0) {
      change();
    } else {
      stepped.run.running->store(false);
    }
  });
}

// The driver's buffer size changes while it runs: its reset request cuts
// the watchdog's wait short, the buffers are re-created at the new size,
// the engine reports it, and the run goes on (no stall: the quiet time of
// the change starts the count afresh).
TEST(Watchdog, FollowsAChangedBufferSize) {
  SteppedRun stepped({.name = "Interface", .frames = 256});
  std::vector<std::size_t> captured;
  std::vector<std::uint32_t> buffer_sizes;
  int step = 0;
  const auto outcome = run_apart(
      stepped.run.inputs(), stepped.control->make_host(), [&](ResetRequests& resets) {
        switch (step++) {
          case 0:
            captured.push_back(captured_by_one_switch(stepped, 256, 0));
            // The server's notice comes on a thread of the driver's.
            std::thread([&] { EXPECT_TRUE(stepped.control->change_buffer_size(128)); }).join();
            wait_watchdog_period(resets);  // returns at once: a request is pending
            return;
          case 1:
          case 2:
          case 3:
            // Three quiet checks after the change, which alone are no stall.
            buffer_sizes.push_back(stepped.run.engine.buffer_size.load());
            return;
          case 4:
            captured.push_back(captured_by_one_switch(stepped, 128, 0));
            captured.push_back(captured_by_one_switch(stepped, 128, 1));
            std::thread([&] { stepped.control->change_buffer_size(512); }).join();
            return;
          case 5:
            captured.push_back(captured_by_one_switch(stepped, 512, 0));
            buffer_sizes.push_back(stepped.run.engine.buffer_size.load());
            return;
          default:
            stepped.run.running->store(false);
        }
      });
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(captured, (std::vector<std::size_t>{256, 128, 128, 512}));
  EXPECT_EQ(buffer_sizes, (std::vector<std::uint32_t>{128, 128, 128, 512}));
  const auto events = stepped.control->events();
  const auto at = std::find(events.begin(), events.end(), "recreate Interface 128");
  ASSERT_NE(at, events.end()) << ::testing::PrintToString(events);
  EXPECT_EQ(std::vector<std::string>(at, at + 4),
            (std::vector<std::string>{"recreate Interface 128", "rate Interface", "register Interface",
                                      "start Interface"}));
  EXPECT_NE(std::find(events.begin(), events.end(), "recreate Interface 512"), events.end());
  EXPECT_EQ(stepped.ending(),
            (std::vector<std::string>{"ASIO buffers re-created buffer_size=128 sample_rate=48000",
                                      "ASIO buffers re-created buffer_size=512 sample_rate=48000",
                                      "ASIO stopped"}));
  EXPECT_EQ(stepped.run.engine.asio_error.copy(), std::nullopt);
}

// The driver's rate changes while it runs: the buffers are re-created, and
// the engine's rate and the click detector follow it.
TEST(Watchdog, FollowsAChangedSampleRate) {
  SteppedRun stepped({.name = "Interface", .rate = 48000.0});
  const auto outcome = run_with_one_change(stepped, [&] { EXPECT_TRUE(stepped.control->change_sample_rate(44100.0)); });
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(stepped.run.engine.sample_rate.load(), 44100U);
  EXPECT_EQ(stepped.ending(), (std::vector<std::string>{
                                  "ASIO buffers re-created buffer_size=256 sample_rate=44100",
                                  "ASIO stopped"}));
}

// A change whose notice comes while the buffers are being re-created (the
// driver has read its old size already) is not lost: the engine ends at the
// size the driver runs at.
TEST(Watchdog, ANoticeDuringTheReCreationIsNotLost) {
  SteppedRun stepped({.name = "Interface", .frames = 256});
  int step = 0;
  const auto outcome = run_apart(stepped.run.inputs(), stepped.control->make_host(), [&](ResetRequests& resets) {
    switch (step++) {
      case 0:
        // 256 -> 128, and back to 256 while 128 is being prepared.
        stepped.control->during_next_recreate([&] { stepped.control->change_buffer_size(256); });
        stepped.control->change_buffer_size(128);
        return;
      case 1:
        wait_watchdog_period(resets);  // returns at once: the second request is pending
        return;
      default:
        stepped.run.running->store(false);
    }
  });
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(stepped.run.engine.buffer_size.load(), 256U);
  const auto events = stepped.control->events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "recreate Interface 256"), 1)
      << ::testing::PrintToString(events);
}

// A driver that runs at a new size without asking for a reset (its notice
// was lost) is re-created all the same, and the log says so.
TEST(Watchdog, AChangeWithoutANoticeIsFollowed) {
  SteppedRun stepped({.name = "Interface", .frames = 256});
  const auto outcome = run_with_one_change(stepped, [&] { stepped.control->change_buffer_size_unnoticed(128); });
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(stepped.run.engine.buffer_size.load(), 128U);
  EXPECT_EQ(stepped.ending(),
            (std::vector<std::string>{
                "ASIO driver runs at a new buffer size or sample rate without having said so; "
                "re-creating its buffers",
                "ASIO buffers re-created buffer_size=128 sample_rate=48000", "ASIO stopped"}));
}

// A period too long for the playback ring is named in the log at the start
// and after each reset.
TEST(FullDuplexRun, APeriodTooLongToPlayIsNamed) {
  struct Case {
    std::int64_t frames;
    const char* warning;  // nullptr: none
  };
  const Case cases[] = {
      {2048, nullptr},
      {4096, "ASIO buffer too long to play the bandmate in stereo: choose 2048 frames or fewer "
             "buffer_size=4096"},
      {8192, "ASIO buffer too long to play the bandmate: choose 2048 frames or fewer buffer_size=8192"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    SteppedRun stepped({.name = "Interface", .frames = 256});
    const auto outcome = run_with_one_change(stepped, [&] { stepped.control->change_buffer_size(c.frames); });
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    const auto ending = stepped.ending();
    const auto warned = std::count_if(ending.begin(), ending.end(), [](const std::string& line) {
      return line.starts_with("ASIO buffer too long");
    });
    if (c.warning == nullptr) {
      EXPECT_EQ(warned, 0) << ::testing::PrintToString(ending);
    } else {
      EXPECT_EQ(warned, 1) << ::testing::PrintToString(ending);
      EXPECT_NE(std::find(ending.begin(), ending.end(), c.warning), ending.end())
          << ::testing::PrintToString(ending);
    }
  }
}

// A driver that is still there when its calls stop (its server lives, the
// graph paused: a sound card that went and came back): the stall is logged
// once and shown while the pause lasts, and the run goes on when the calls
// come back. Should the driver go away meanwhile, the run ends as a stall.
TEST(Watchdog, APauseOfADriverStillThereIsWaitedOut) {
  SteppedRun stepped({.name = "Interface", .presence = DriverPresence::present});
  std::vector<std::optional<std::string>> errors;  // asio_error at each check
  int step = 0;
  const auto outcome = run_apart(stepped.run.inputs(), stepped.control->make_host(), [&](ResetRequests&) {
    errors.push_back(stepped.run.engine.asio_error.copy());
    const int now = step++;
    if (now == 0 || (now >= 10 && now <= 11)) {
      stepped.control->buffer_switch(0);
    } else if (now == 12) {
      stepped.run.running->store(false);
    }
  });
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  const auto ending = stepped.ending();
  ASSERT_EQ(ending.size(), 3U) << ::testing::PrintToString(ending);
  EXPECT_EQ(ending[0], stalled);
  EXPECT_TRUE(ending[1].starts_with("ASIO callback resumed after a pause seconds=")) << ending[1];
  EXPECT_EQ(ending[2], "ASIO stopped");
  // Checks 1 to 4 see no call; the fourth shows the stall, which is seen
  // from the next wait on until check 10 sees a call again.
  for (std::size_t check = 0; check < errors.size(); ++check) {
    SCOPED_TRACE(check);
    const bool shown = check >= 5 && check <= 10;
    EXPECT_EQ(errors[check], shown ? std::optional<std::string>(stalled) : std::nullopt);
  }
  EXPECT_EQ(stepped.run.engine.asio_error.copy(), std::nullopt);
}

TEST(Watchdog, ADriverGoneDuringAPauseEndsTheRun) {
  SteppedRun stepped({.name = "Interface", .presence = DriverPresence::present});
  int step = 0;
  const auto outcome = run_apart(stepped.run.inputs(), stepped.control->make_host(), [&](ResetRequests&) {
    const int now = step++;
    if (now == 0) stepped.control->buffer_switch(0);
    if (now == 8) stepped.control->set_presence(DriverPresence::gone);
    if (now == 20) stepped.run.running->store(false);  // not reached
  });
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(step, 9);
  EXPECT_EQ(stepped.ending(), (std::vector<std::string>{stalled, reset, "ASIO stopped"}));
  EXPECT_EQ(stepped.run.engine.asio_error.copy(), stalled);
}

// A driver that cannot re-create its buffers ends the run with its own
// warning, never the stall's.
TEST(Watchdog, AResetTheDriverCannotCarryOutEndsTheRun) {
  constexpr const char* reset_failed =
      "ASIO driver could not restart at its new buffer size — audio stopped. Leave and rejoin to restart.";
  SteppedRun stepped({.name = "Interface", .recreate_error = AsioErrorKind::HardwareMalfunction});
  const auto outcome = run_with_one_change(stepped, [&] { stepped.control->change_buffer_size(128); });
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(stepped.checks, 1);
  EXPECT_EQ(stepped.ending(),
            (std::vector<std::string>{"ASIO buffers could not be re-created error=HardwareMalfunction",
                                      reset_failed, reset, "ASIO stopped"}));
  EXPECT_EQ(stepped.run.engine.asio_error.copy(), reset_failed);
}

TEST(SampleRateWord, TruncatesAndSaturates) {
  EXPECT_EQ(sample_rate_word(48000.0), 48000U);
  EXPECT_EQ(sample_rate_word(44100.9), 44100U);
  EXPECT_EQ(sample_rate_word(-1.0), 0U);
  EXPECT_EQ(sample_rate_word(std::nan("")), 0U);
  EXPECT_EQ(sample_rate_word(1e12), 4294967295U);
}

TEST(ListDrivers, SortedWithoutPreferenceAndNothingLoaded) {
  auto control = FakeAsioControl::create({failing_load("Realtek ASIO"), failing_load("Studio")});
  EXPECT_EQ(list_drivers(control->make_host()), (std::vector<std::string>{"Studio", "Realtek ASIO"}));
  EXPECT_TRUE(control->events().empty());
}

}  // namespace
}  // namespace ruvane::direct_asio
