// A frozen PipeWire daemon (SIGSTOP) never holds the window: Leave
// (stop_audio) answers while the daemon is frozen, and the listings of a
// rejoin wait for the daemon without holding the front end's polls; once
// the daemon thaws, the stopped run plays nothing more and a new start
// plays again.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "pipewire/desktop.hpp"
#include "support/frozen_calls.hpp"

namespace ruvane {
namespace {

using namespace std::chrono_literals;
using namespace testing;  // the desktop's helpers (desktop.hpp)
using net_audio::testing::wait_until;

// Long enough for a loaded machine; a call that waits for the daemon waits
// for the thaw, which comes only after it.
constexpr auto frozen_deadline = 10s;

// The loudest of the ear's `count` reports from its report `first` on
// (oldest first, from 0); -1 when they do not come.
double loudest_from(JackTestClient& ear, std::size_t first, std::size_t count) {
  if (!wait_until([&] { return ear.peaks().size() >= first + count; }, 60s)) return -1.0;
  const auto peaks = ear.peaks();
  return *std::max_element(peaks.begin() + static_cast<std::ptrdiff_t>(first),
                           peaks.begin() + static_cast<std::ptrdiff_t>(first + count));
}

TEST_F(PipeWireDesktop, LeaveAnswersWhileTheDaemonIsFrozenAndTheNextStartPlays) {
  ASSERT_NO_FATAL_FAILURE(start_desktop());
  auto host = engine(daemon());
  ASSERT_TRUE(start_audio(host));
  JackTestClient ear = ear_on_the_sink();
  ASSERT_TRUE(ear.wait_for_peak(0.1, jack_client_deadline)) << host.log();

  // The member sees the pause ("… Leave and rejoin to restart"), leaves
  // and rejoins: the jam screen lists the drivers, the wizard the devices.
  bool paused = false;
  std::size_t reports_at_thaw = 0;
  const auto frozen = call_while_frozen(
      host, {{"stop_audio"}, {"list_asio_drivers", "{}", true}, {"list_audio_devices", "{}", true}},
      [&] {
        daemon().send(SIGSTOP);
        paused = static_cast<bool>(host.wait_for_log(stall_warning, 20s));
      },
      [&] {
        reports_at_thaw = ear.peaks().size();
        daemon().send(SIGCONT);
      },
      frozen_deadline);
  std::printf("Leave and rejoin %s\n", frozen.diagnostic().c_str());
  ASSERT_TRUE(paused) << host.log();
  ASSERT_TRUE(frozen.answered) << frozen.diagnostic() << "\n" << host.log();
  ASSERT_EQ(frozen.replies.size(), 3U);
  EXPECT_EQ(frozen.replies[0], ok_null);
  for (const auto& reply : frozen.replies) EXPECT_TRUE(reply.starts_with(R"({"ok":)")) << reply;

  // The stopped run ends once the daemon answers, and until its client is
  // gone it plays silence. (The ear's first report after the thaw may
  // still hold what it heard before the freeze.)
  ASSERT_TRUE(host.wait_for_log("ASIO stopped", jack_client_deadline));
  EXPECT_LT(loudest_from(ear, reports_at_thaw + 1, 10), 0.01) << ear.process().log() << "\n" << host.log();

  EXPECT_EQ(host.invoke("list_asio_drivers"), R"x({"ok":["JACK (default)"]})x");
  EXPECT_EQ(host.invoke("start_audio"), ok_null);
  ASSERT_TRUE(wait_until([&] { return occurrences(host.log(), "ASIO full-duplex running") == 2; },
                         jack_client_deadline))
      << host.log();
  EXPECT_GT(loudest_from(ear, ear.peaks().size(), 10), 0.1) << ear.process().log() << "\n" << host.log();
  const auto status = ok_of(host.invoke("net_status"));
  EXPECT_EQ(field(status, "asio_ok"), "true") << status;
  EXPECT_EQ(field(status, "asio_error"), "null") << status;
  EXPECT_EQ(host.invoke("stop_audio"), ok_null);
}

}  // namespace
}  // namespace ruvane
