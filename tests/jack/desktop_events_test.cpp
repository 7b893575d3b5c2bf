// What a member's desktop does to a running engine on a JACK server: the
// member's own connections, the period changed there and back at once, and
// a server frozen for a while (SIGSTOP) that comes back. The engine runs in
// this process (audio commands on an engine state), so a race between the
// driver's re-creation and JACK's process thread shows under
// ThreadSanitizer.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "audio_engine/audio_engine_state.hpp"
#include "audio_engine/audio_session.hpp"
#include "log/capture.hpp"
#include "platform/jack/jack_host.hpp"
#include "support/jack_control_client.hpp"
#include "support/jack_server.hpp"
#include "support/log_wait.hpp"
#include "support/net_testing.hpp"

namespace ruvane::platform {
namespace {

using namespace std::chrono_literals;
using audio_engine::AudioEngineState;
using net_audio::testing::wait_until;
using test_support::jack_client_deadline;
using test_support::JackControlClient;
using test_support::JackServer;

constexpr const char* stall_warning =
    "ASIO callback stalled for 2s — driver likely reset. Leave and rejoin to restart.";

// An engine playing on a server of the test's own.
class EngineOnJackd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.running());
    ::setenv("JACK_DEFAULT_SERVER", server_.name().c_str(), 1);
    ASSERT_TRUE(audio_engine::start_audio(engine_, make_jack_host).has_value());
    ASSERT_TRUE(ruvane::testing::wait_for_line(capture_, "ASIO full-duplex running", jack_client_deadline));
    ASSERT_TRUE(controls_.opened());
  }

  void TearDown() override {
    audio_engine::stop_audio(engine_);
    // The run closes its JACK client on its own thread; the test's control
    // client closes after it (libjack's clients closing on two threads at
    // once may hang for good).
    EXPECT_TRUE(ruvane::testing::wait_for_line(capture_, "ASIO stopped", jack_client_deadline));
  }

  // Whether the engine's callback runs: it measures a gap between two calls
  // again after the measure was cleared.
  ::testing::AssertionResult plays() {
    engine_.counters->max_asio_gap_ms.store(0);
    if (wait_until([&] { return engine_.counters->max_asio_gap_ms.load() > 0; }, 20s)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the engine's callback does not run:\n"
                                         << ruvane::testing::whole_log(capture_);
  }

  ::testing::AssertionResult runs_at(std::uint32_t frames) {
    if (wait_until([&] { return engine_.buffer_size.load() == frames; }, 20s)) return plays();
    return ::testing::AssertionFailure() << "the engine runs at " << engine_.buffer_size.load()
                                         << " frames, not " << frames << ":\n"
                                         << ruvane::testing::whole_log(capture_);
  }

  JackServer server_{48000, 256};
  log::LogCapture capture_;
  AudioEngineState engine_;
  JackControlClient controls_{server_.name()};
};

// The member routes by hand; a period change keeps the routing as it is.
TEST_F(EngineOnJackd, TheMembersConnectionsOutlastAPeriodChange) {
  ASSERT_TRUE(wait_until([&] { return controls_.connections("Ruvane:out_1").size() == 1; }, 20s));
  ASSERT_TRUE(controls_.disconnect("system:capture_1", "Ruvane:in_1"));
  ASSERT_TRUE(controls_.disconnect("Ruvane:out_1", "system:playback_1"));
  ASSERT_TRUE(controls_.connect("Ruvane:out_1", "system:playback_2"));

  ASSERT_TRUE(controls_.change_period(128));
  ASSERT_TRUE(runs_at(128));
  EXPECT_EQ(controls_.connections("Ruvane:in_1"), std::vector<std::string>{});
  EXPECT_EQ(controls_.connections("Ruvane:in_2"), std::vector<std::string>{"system:capture_2"});
  EXPECT_EQ(controls_.connections("Ruvane:out_1"), std::vector<std::string>{"system:playback_2"});
  EXPECT_EQ(controls_.connections("Ruvane:out_2"), std::vector<std::string>{"system:playback_2"});
}

// 256 -> 128 -> 256 in a few milliseconds, over and over: the engine ends
// at the server's period every time, each change heard as the server's
// notice.
TEST_F(EngineOnJackd, AQuickReturnToTheEarlierPeriodLeavesTheEngineAtIt) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(controls_.change_period(128, false));
    ASSERT_TRUE(controls_.change_period(256));
    ASSERT_TRUE(ruvane::testing::wait_for_line(capture_, "ASIO buffers re-created", jack_client_deadline));
    ASSERT_TRUE(runs_at(256));
  }
  EXPECT_FALSE(capture_.contains("without having said so")) << ruvane::testing::whole_log(capture_);
  EXPECT_FALSE(capture_.contains("stalled")) << ruvane::testing::whole_log(capture_);
}

// A frozen server (SIGSTOP) is still there: a pause, shown while it lasts,
// and the engine plays on once it thaws.
TEST_F(EngineOnJackd, AFrozenServerIsAPause) {
  ASSERT_TRUE(plays());
  ASSERT_EQ(::kill(server_.pid(), SIGSTOP), 0);
  const bool stalled = ruvane::testing::wait_for_line(capture_, stall_warning, 20s);
  const auto shown = engine_.asio_error.copy();
  ASSERT_EQ(::kill(server_.pid(), SIGCONT), 0);
  ASSERT_TRUE(stalled);
  EXPECT_EQ(shown, stall_warning);

  ASSERT_TRUE(ruvane::testing::wait_for_line(capture_, "ASIO callback resumed after a pause", 20s));
  EXPECT_TRUE(plays());
  EXPECT_EQ(engine_.asio_error.copy(), std::nullopt);
  EXPECT_FALSE(capture_.contains("ASIO stopped")) << ruvane::testing::whole_log(capture_);
  EXPECT_FALSE(capture_.contains("ASIO driver was reset")) << ruvane::testing::whole_log(capture_);
}

}  // namespace
}  // namespace ruvane::platform
