// stop_audio while the driver's stop is held, as a frozen audio server holds
// a JACK driver's: the call answers at once, the stopped run is cut off from
// the engine (its callback plays silence and writes nothing), and a new run
// opens its driver only once the old one has let go. With the scripted fake
// host, which holds the stop until the test lets it go.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "audio_engine/audio_engine_state.hpp"
#include "audio_engine/audio_session.hpp"
#include "common/shared_words.hpp"
#include "log/capture.hpp"
#include "support/fake_asio_host.hpp"
#include "support/log_wait.hpp"
#include "support/net_testing.hpp"

namespace ruvane::audio_engine {
namespace {

using namespace std::chrono_literals;
using direct_asio::DriverPresence;
using net_audio::testing::wait_until;
using test_support::FakeAsioControl;

// Full-scale input on every input half; output halves full of a value the
// callback would never leave there when silent.
void fill_halves(const FakeAsioControl& control) {
  for (const auto& channel : control.input_halves()) {
    for (auto* half : channel) std::fill_n(half, 256, 1 << 30);
  }
  for (const auto& channel : control.output_halves()) {
    for (auto* half : channel) std::fill_n(half, 256, 12345);
  }
}

bool outputs_silent(const FakeAsioControl& control) {
  for (const auto& channel : control.output_halves()) {
    for (auto* half : channel) {
      if (std::any_of(half, half + 256, [](std::int32_t sample) { return sample != 0; })) return false;
    }
  }
  return true;
}

bool loaded(const FakeAsioControl& control, const std::string& name) {
  const auto events = control.events();
  return std::find(events.begin(), events.end(), "load " + name) != events.end();
}

// The index of the first captured line that contains `text`; -1 if none.
long line_of(const log::LogCapture& capture, const std::string& text) {
  const auto lines = capture.lines();
  const auto at = std::find_if(lines.begin(), lines.end(),
                               [&](const std::string& line) { return line.find(text) != std::string::npos; });
  return at == lines.end() ? -1 : static_cast<long>(at - lines.begin());
}

TEST(StopAudio, AnswersWhileTheDriverHoldsItsStopAndTheStoppedRunTouchesNothing) {
  log::LogCapture capture;
  // Drivers that are there while they do not call back: no stall ends the
  // runs while the test calls their callbacks by hand.
  auto old_driver = FakeAsioControl::create({{.name = "Interface", .presence = DriverPresence::present}});
  auto new_driver = FakeAsioControl::create({{.name = "Other", .presence = DriverPresence::present}});
  AudioEngineState engine;
  ASSERT_TRUE(start_audio(engine, old_driver->make_host()).has_value());
  ASSERT_TRUE(old_driver->wait_for_event("start Interface", 30s));

  old_driver->freeze_stop();
  const auto asked = std::chrono::steady_clock::now();
  auto stopped = std::async(std::launch::async, [&] { stop_audio(engine); });
  const bool answered = stopped.wait_for(10s) == std::future_status::ready;
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
  // The run's thread gets to the driver's stop, and stays there; the
  // driver still calls back.
  const bool held = old_driver->wait_for_event("stop Interface", 30s);

  // The stopped run's callback plays silence and leaves the engine alone.
  store_f32(engine.peak, 0.0F);
  fill_halves(*old_driver);
  const bool called = old_driver->buffer_switch(0) && old_driver->buffer_switch(1);
  const float peak_after_stop = load_f32(engine.peak);
  const bool silent = outputs_silent(*old_driver);
  const auto gap_after_stop = engine.counters->max_asio_gap_ms.load();

  // A new run while the old one holds its driver: start_audio answers, and
  // the new run waits for its turn with the driver.
  const auto restarted = start_audio(engine, new_driver->make_host());
  const bool waits = ruvane::testing::wait_for_line(capture, "Waiting for the stopped audio run to release its driver", 30s);
  const bool loaded_while_held = loaded(*new_driver, "Other");

  old_driver->thaw_stop();
  stopped.wait();

  std::printf("stop_audio answered after %lld ms with the driver's stop held\n", static_cast<long long>(took.count()));
  ASSERT_TRUE(answered) << "stop_audio waited for the held stop:\n" << ruvane::testing::whole_log(capture);
  ASSERT_TRUE(held) << ruvane::testing::whole_log(capture);
  EXPECT_TRUE(called);
  EXPECT_EQ(peak_after_stop, 0.0F);
  EXPECT_TRUE(silent);
  EXPECT_EQ(gap_after_stop, 0U);

  ASSERT_TRUE(restarted.has_value());
  EXPECT_TRUE(waits) << ruvane::testing::whole_log(capture);
  EXPECT_FALSE(loaded_while_held) << ruvane::testing::whole_log(capture);

  // Once the old run has let its driver go, the new one opens its own and
  // is the one that reaches the engine.
  ASSERT_TRUE(wait_until([&] { return new_driver->has_callback(); }, 30s)) << ruvane::testing::whole_log(capture);
  EXPECT_LT(line_of(capture, "ASIO stopped"), line_of(capture, "Trying ASIO driver driver_name=Other"));
  EXPECT_EQ(engine.driver_in_use->copy(), "Other");
  EXPECT_EQ(engine.asio_error.copy(), std::nullopt);
  fill_halves(*new_driver);
  ASSERT_TRUE(new_driver->buffer_switch(0));
  EXPECT_GT(load_f32(engine.peak), 0.4F);
  EXPECT_FALSE(outputs_silent(*new_driver));
  stop_audio(engine);
}

// A run stopped while it still waits for its turn ends without a driver,
// and the one after it gets the turn once the held run lets go.
TEST(StopAudio, ARunStoppedBeforeItsTurnNeverOpensADriver) {
  log::LogCapture capture;
  auto held_driver = FakeAsioControl::create({{.name = "Interface", .presence = DriverPresence::present}});
  auto skipped_driver = FakeAsioControl::create({{.name = "Skipped", .presence = DriverPresence::present}});
  auto last_driver = FakeAsioControl::create({{.name = "Last", .presence = DriverPresence::present}});
  AudioEngineState engine;
  ASSERT_TRUE(start_audio(engine, held_driver->make_host()).has_value());
  ASSERT_TRUE(held_driver->wait_for_event("start Interface", 30s));

  held_driver->freeze_stop();
  auto stopped = std::async(std::launch::async, [&] { stop_audio(engine); });
  if (stopped.wait_for(10s) != std::future_status::ready) {
    held_driver->thaw_stop();
    FAIL() << "stop_audio waited for the held stop";
  }
  const bool held = held_driver->wait_for_event("stop Interface", 30s);
  const auto second = start_audio(engine, skipped_driver->make_host());
  stop_audio(engine);
  const auto third = start_audio(engine, last_driver->make_host());
  const bool last_loaded_while_held = loaded(*last_driver, "Last");
  held_driver->thaw_stop();

  ASSERT_TRUE(held);
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(third.has_value());
  EXPECT_FALSE(last_loaded_while_held);
  ASSERT_TRUE(last_driver->wait_for_event("start Last", 30s)) << ruvane::testing::whole_log(capture);
  EXPECT_EQ(skipped_driver->hosts_made(), 0);
  EXPECT_EQ(engine.driver_in_use->copy(), "Last");
  stop_audio(engine);
}

}  // namespace
}  // namespace ruvane::audio_engine
