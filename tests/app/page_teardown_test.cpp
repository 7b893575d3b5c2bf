// Ending what a lost page ran, in-process: the four steps through the
// commands, with the scripted fake host as the driver and the peer stream
// going to the engine itself over loopback.
#include "app/page_teardown.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "app/invoke_dispatch.hpp"
#include "audio_engine/audio_engine_state.hpp"
#include "log/capture.hpp"
#include "support/fake_asio_host.hpp"
#include "support/net_testing.hpp"
#include "command_calls.hpp"

namespace {

using namespace std::chrono_literals;
using ruvane::app::CommandContext;
using ruvane::app::Reply;

class PageTeardown : public ::testing::Test {
 protected:
  Reply call(const std::string& name, const std::string& args = "{}") {
    return ruvane::app::testing::call_command(context, name, args);
  }

  ruvane::log::LogCapture capture;
  ruvane::audio_engine::AudioEngineState engine;
  CommandContext context{&engine};
};

TEST_F(PageTeardown, WithNothingRunningItSaysSoAndEveryStepAnswers) {
  EXPECT_EQ(ruvane::app::end_page_sessions(context),
            "stopped the latency test, disconnected the peer and signaling, stopped audio (running: nothing)");
  // A second time is the same: every step is safe on a back end at rest.
  EXPECT_EQ(ruvane::app::end_page_sessions(context),
            "stopped the latency test, disconnected the peer and signaling, stopped audio (running: nothing)");
}

TEST_F(PageTeardown, EndsALatencyTestThePeerStreamTheSignalingSessionAndAudio) {
  auto control = ruvane::test_support::FakeAsioControl::create({{.name = "Interface"}});
  control->run_callbacks(5ms);
  context.audio.make_asio_host = control->make_host();
  ASSERT_EQ(call("start_audio"), (Reply{true, "null"}));
  const std::string port = std::to_string(ruvane::net_audio::testing::port_of(ruvane::net_audio::testing::bind_loopback()));
  ASSERT_EQ(call("connect_peer", R"({"peerIp":"127.0.0.1:)" + port + R"(","listenPort":)" + port + "}"),
            (Reply{true, "null"}));
  ASSERT_EQ(call("start_latency_test"), (Reply{true, "null"}));
  // A joined session as the connection task leaves it.
  context.signaling->session->lock()->connected = true;

  EXPECT_EQ(ruvane::app::end_page_sessions(context),
            "stopped the latency test, disconnected the peer and signaling, stopped audio "
            "(running: latency test, peer stream, signaling session, audio)");

  EXPECT_FALSE(engine.latency->running.load());
  EXPECT_FALSE(*engine.net_running.lock());
  EXPECT_TRUE(engine.net_threads.lock()->empty());
  EXPECT_FALSE(context.signaling->session->copy().connected);
  EXPECT_FALSE(engine.running.load());
  EXPECT_FALSE(engine.audio_thread.lock()->has_value());
  EXPECT_EQ(call("net_status").body.find(R"("connected":true)"), std::string::npos) << call("net_status").body;
}

}  // namespace
