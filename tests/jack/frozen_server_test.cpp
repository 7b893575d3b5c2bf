// A frozen JACK server (SIGSTOP) never holds the window: Leave (stop_audio),
// a driver change and what ends a lost page answer while the server is
// frozen, and once it thaws a new start plays, with nothing of the stopped
// run in it. The window's thread is the test host's command thread, or the
// test's own thread in this process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "app/command_context.hpp"
#include "app/page_teardown.hpp"
#include "audio_engine/audio_engine_state.hpp"
#include "audio_engine/audio_session.hpp"
#include "common/shared_words.hpp"
#include "log/capture.hpp"
#include "net_audio/datagram.hpp"
#include "platform/jack/jack_host.hpp"
#include "support/frozen_calls.hpp"
#include "support/jack_server.hpp"
#include "support/log_wait.hpp"
#include "support/net_testing.hpp"
#include "support/status_fields.hpp"
#include "support/stream_window.hpp"
#include "support/test_host_process.hpp"

namespace ruvane {
namespace {

using namespace std::chrono_literals;
using net_audio::testing::bind_loopback;
using net_audio::testing::port_of;
using net_audio::testing::wait_until;
using test_support::jack_client_deadline;
using test_support::JackServer;
using testing::CommandCall;
using testing::TestHostProcess;

constexpr const char* ok_null = R"({"ok":null})";
constexpr const char* stall_warning =
    "ASIO callback stalled for 2s — driver likely reset. Leave and rejoin to restart.";
// Long enough for a loaded machine; a call that waits for the server waits
// for the thaw, which comes only after it.
constexpr auto frozen_deadline = 10s;

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Holds a process stopped while it lives; lets it go on every way out.
class Frozen {
 public:
  explicit Frozen(pid_t pid) : pid_(pid) { ::kill(pid_, SIGSTOP); }
  ~Frozen() { thaw(); }
  Frozen(const Frozen&) = delete;
  Frozen& operator=(const Frozen&) = delete;
  void thaw() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
    pid_ = -1;
  }

 private:
  pid_t pid_;
};

// The engine streams to a bandmate of the test's own on loopback: the
// bandmate receives 50 audio packets, which only a running callback makes.
::testing::AssertionResult streams(const TestHostProcess& host) {
  auto bandmate = bind_loopback();
  const auto reply = host.invoke("connect_peer", testing::connect_peer_args(port_of(bandmate), 0));
  if (reply != ok_null) return ::testing::AssertionFailure() << "connect_peer: " << reply;
  int audio = 0;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (audio < 50 && std::chrono::steady_clock::now() < deadline) {
    const auto received = net_audio::testing::receive(bandmate, 1000ms);
    if (received && net_audio::classify_datagram(received->bytes).kind == net_audio::DatagramKind::audio) ++audio;
  }
  if (audio < 50) {
    return ::testing::AssertionFailure() << "the bandmate received " << audio << " audio packets:\n"
                                         << host.invoke("net_status") << "\n" << host.log();
  }
  return ::testing::AssertionSuccess();
}

// What the member does while the server is frozen, as the front end calls
// it.
struct FrozenAction {
  const char* name;
  std::vector<CommandCall> calls;
  // Audio is stopped after it: the member starts again once the server is back.
  bool start_after_thaw;
  // Then the member closes the program, the server still frozen.
  bool quit_while_frozen = false;
};

// The engine plays on a server of its own; the server freezes, the engine
// shows the pause, the member acts; the window answers throughout, and
// once the server thaws the next run plays.
void act_while_frozen(FrozenAction action) {
  JackServer server;
  ASSERT_TRUE(server.running());
  const std::string driver = "JACK (" + server.name() + ")";
  TestHostProcess host({"--audio", "jack"}, {"JACK_DEFAULT_SERVER=" + server.name(), "NO_COLOR=1"});
  for (auto& call : action.calls) {
    if (call.args == "DRIVER") call.args = "{\"driver\":\"" + driver + "\"}";
  }
  ASSERT_EQ(host.invoke("start_audio"), ok_null);
  ASSERT_TRUE(host.wait_for_log("ASIO full-duplex running", jack_client_deadline));
  ASSERT_TRUE(streams(host));

  // The member sees the pause ("… Leave and rejoin to restart") and acts.
  bool paused = false;
  std::optional<int> quit_status;
  const auto frozen = testing::call_while_frozen(
      host, action.calls,
      [&] {
        ::kill(server.pid(), SIGSTOP);
        paused = static_cast<bool>(host.wait_for_log(stall_warning, 20s));
      },
      [&] {
        // The stopped run's thread is still in the driver's stop.
        if (action.quit_while_frozen) quit_status = host.stop_within(frozen_deadline);
        ::kill(server.pid(), SIGCONT);
      },
      frozen_deadline);
  std::printf("%s %s\n", action.name, frozen.diagnostic().c_str());
  ASSERT_TRUE(paused) << host.log();
  ASSERT_TRUE(frozen.answered) << frozen.diagnostic() << "\n" << host.log();
  for (const auto& reply : frozen.replies) EXPECT_TRUE(reply.starts_with(R"({"ok":)")) << reply;
  if (action.quit_while_frozen) {
    ASSERT_TRUE(quit_status.has_value()) << "the program did not end:\n" << host.log();
    EXPECT_TRUE(WIFEXITED(*quit_status) && WEXITSTATUS(*quit_status) == 0) << *quit_status << "\n" << host.log();
    return;
  }

  // The server answers again: the listing finds it, and the next run plays.
  EXPECT_EQ(host.invoke("list_asio_drivers"), R"({"ok":[")" + driver + R"("]})");
  if (action.start_after_thaw) {
    EXPECT_EQ(host.invoke("start_audio"), ok_null);
  }
  ASSERT_TRUE(wait_until([&] { return occurrences(host.log(), "ASIO full-duplex running") == 2; },
                         jack_client_deadline))
      << host.log();
  EXPECT_TRUE(streams(host));
  // Nothing of the stopped run reaches the new one: its pause is not
  // shown, and it let its client go before the new run opened one.
  const auto status = testing::ok_of(host.invoke("net_status"));
  EXPECT_EQ(testing::field(status, "asio_ok"), "true") << status;
  EXPECT_EQ(testing::field(status, "asio_error"), "null") << status;
  const auto log = host.log();
  EXPECT_LT(log.find("ASIO stopped"), log.rfind("Trying ASIO driver")) << log;
  EXPECT_EQ(host.invoke("stop_audio"), ok_null);
}

TEST(FrozenJackd, TheWindowsCommandsNeverWaitForTheServerAndTheNextRunPlays) {
  const FrozenAction actions[] = {
      {"Leave", {{"stop_audio"}}, true},
      // Back to the lobby and into the jam again: the jam screen lists the
      // drivers, the wizard the devices; both need the server.
      {"Leave and rejoin",
       {{"stop_audio"}, {"list_audio_devices", "{}", true}, {"list_asio_drivers", "{}", true}},
       true},
      {"driver change", {{"set_asio_driver", "DRIVER"}, {"stop_audio"}, {"start_audio"}}, false},
      {"Leave and close the program", {{"stop_audio"}}, false, true},
  };
  for (const auto& action : actions) {
    SCOPED_TRACE(action.name);
    act_while_frozen(action);
  }
}

// A lost page (a reload, a web process that ended) ends audio through the
// commands on the window's thread (page_teardown.hpp). In this process, so
// ThreadSanitizer sees the stopped run wake up beside the next one.
TEST(FrozenJackd, ALostPageEndsAudioWithoutWaitingForTheServer) {
  JackServer server;
  ASSERT_TRUE(server.running());
  ::setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
  log::LogCapture capture;
  audio_engine::AudioEngineState engine;
  app::CommandContext context{&engine};
  context.audio.make_asio_host = platform::make_jack_host;
  ASSERT_TRUE(audio_engine::start_audio(engine, platform::make_jack_host).has_value());
  ASSERT_TRUE(testing::wait_for_line(capture, "ASIO full-duplex running", jack_client_deadline));

  // Thawed on every way out, before the engine waits for its threads.
  Frozen frozen(server.pid());
  const bool paused = testing::wait_for_line(capture, stall_warning, 20s);
  const auto asked = std::chrono::steady_clock::now();
  auto ended = std::async(std::launch::async, [&] { return app::end_page_sessions(context); });
  const bool answered = ended.wait_for(frozen_deadline) == std::future_status::ready;
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
  // No callback comes while the server is frozen; a stopped run's never
  // measures again.
  engine.counters->max_asio_gap_ms.store(0);
  frozen.thaw();

  std::printf("the lost page's sessions ended after %lld ms with the server frozen\n",
              static_cast<long long>(took.count()));
  ASSERT_TRUE(paused) << testing::whole_log(capture);
  ASSERT_TRUE(answered) << testing::whole_log(capture);
  EXPECT_EQ(ended.get(),
            "stopped the latency test, disconnected the peer and signaling, stopped audio (running: audio)");

  ASSERT_TRUE(testing::wait_for_line(capture, "ASIO stopped", jack_client_deadline)) << testing::whole_log(capture);
  EXPECT_EQ(engine.counters->max_asio_gap_ms.load(), 0U);
  EXPECT_EQ(engine.asio_error.copy(), stall_warning);  // stop_audio leaves it

  ASSERT_TRUE(audio_engine::start_audio(engine, platform::make_jack_host).has_value());
  ASSERT_TRUE(wait_until([&] { return occurrences(testing::whole_log(capture), "ASIO full-duplex running") == 2; },
                         jack_client_deadline))
      << testing::whole_log(capture);
  EXPECT_TRUE(wait_until([&] { return engine.counters->max_asio_gap_ms.load() > 0; }, 20s))
      << testing::whole_log(capture);
  EXPECT_EQ(engine.asio_error.copy(), std::nullopt);
  audio_engine::stop_audio(engine);
}

}  // namespace
}  // namespace ruvane
