// Ending what a lost page ran, in-process: the four steps through the
// commands, with the scripted fake host as the driver and the peer stream
// going to the engine itself over loopback.
#include "app/page_teardown.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>
#include <optional>
#include <string>

#include "app/invoke_dispatch.hpp"
#include "audio_engine/audio_engine_state.hpp"
#include "log/capture.hpp"
#include "net_audio/datagram.hpp"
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

// The bandmate's side of the peer stream on loopback: it reads everything
// the engine sends, keeps the control codes, and acknowledges a request to
// enter test mode as a bandmate's engine would, so the test gets to its
// rounds.
class LoopbackBandmate {
 public:
  LoopbackBandmate() : thread_([this] { run(); }) {}
  ~LoopbackBandmate() {
    stop_.store(true);
    thread_.join();
  }
  LoopbackBandmate(const LoopbackBandmate&) = delete;
  LoopbackBandmate& operator=(const LoopbackBandmate&) = delete;

  std::uint16_t port() const { return ruvane::net_audio::testing::port_of(socket_); }
  std::vector<int> codes() const {
    std::lock_guard lock(mutex_);
    return codes_;
  }

 private:
  void run() {
    namespace net = ruvane::net_audio;
    while (!stop_.load()) {
      const auto received = net::testing::receive(socket_, 10ms);
      if (!received) continue;
      const net::Datagram datagram = net::classify_datagram(received->bytes);
      if (datagram.kind != net::DatagramKind::control || !datagram.code) continue;
      {
        std::lock_guard lock(mutex_);
        codes_.push_back(*datagram.code);
      }
      if (*datagram.code == net::control_code::enter_test_mode) {
        net::SendBuffer ack{};
        const std::size_t length = net::write_control_packet(ack, net::control_code::acknowledge);
        net::testing::send(socket_, std::vector<std::uint8_t>(ack.begin(), ack.begin() + length), received->source);
      }
    }
  }

  ruvane::net_audio::UdpSocket socket_ = ruvane::net_audio::testing::bind_loopback();
  mutable std::mutex mutex_;
  std::vector<int> codes_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(PageTeardown, EndsALatencyTestThePeerStreamTheSignalingSessionAndAudio) {
  auto control = ruvane::test_support::FakeAsioControl::create({{.name = "Interface"}});
  control->run_callbacks(5ms);
  context.audio.make_asio_host = control->make_host();
  ASSERT_EQ(call("start_audio"), (Reply{true, "null"}));
  LoopbackBandmate bandmate;
  ASSERT_EQ(call("connect_peer", R"({"peerIp":"127.0.0.1:)" + std::to_string(bandmate.port()) + R"(","listenPort":0})"),
            (Reply{true, "null"}));
  ASSERT_EQ(call("start_latency_test"), (Reply{true, "null"}));
  // The bandmate has acknowledged: the test is in its rounds, with the
  // bandmate's audio in test mode.
  ASSERT_TRUE(ruvane::net_audio::testing::wait_until([&] { return engine.latency->test_mode.load(); }, 20000ms));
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
  // The bandmate was asked out of test mode before the stream ended; it
  // would otherwise wait out its responder time-out in test mode.
  const auto asked_out = [&] { return std::ranges::count(bandmate.codes(), ruvane::net_audio::control_code::leave_test_mode) > 0; };
  EXPECT_TRUE(ruvane::net_audio::testing::wait_until(asked_out, 5000ms))
      << "codes the bandmate received: " << ::testing::PrintToString(bandmate.codes());
}

}  // namespace
