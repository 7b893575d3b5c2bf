// The page's web process ending in the real window, under Xvfb with a dummy
// JACK server: nothing the page ran goes on behind the next page, and a web
// process that keeps ending leaves a fixed page in place of the program's.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/gtk/web_process_ends.hpp"
#include "support/jack_server.hpp"
#include "window/window_helpers.hpp"
#include "window/x_session.hpp"

using namespace std::chrono_literals;
using ruvane::test_support::JackServer;
using ruvane::window::WebProcessEnds;
using namespace ruvane::window_testing;

namespace {

constexpr const char* stopped_text = "Ruvane's page stopped working. Close Ruvane and start it again.";

// The ports the program's JACK client "Ruvane" has on the server; unknown
// when jack_lsp did not reach the server.
std::optional<std::vector<std::string>> ruvane_ports(const JackServer& jack) {
  return jack_client_ports(jack.name(), "Ruvane");
}

// Whether the window shows a dark page with light text, and nothing else
// (within 30 s, as it is painted): else what its screenshot `file` (in the
// test output folder) showed.
std::expected<void, std::string> shows_readable_dark_page(const XSession& x, const std::string& window,
                                                          const std::string& file) {
  const std::string shot = std::string(RUVANE_TEST_OUTPUT_DIR) + "/" + file;
  const auto count = [&](const std::string& selection) {
    const std::string n = run("convert " + shot + " -colorspace gray " + selection + " -format '%[fx:mean*w*h]' info:");
    return std::stod(n.empty() ? "0" : n);
  };
  double light = 0;
  double dark = 0;
  const bool readable = wait_until(
      [&] {
        run(x.with_display("import -window " + window + " " + shot));
        light = count("-threshold 70%");
        dark = count("-negate -threshold 90%");  // within 10 % of black
        return light > 300 && dark > 0.9 * 520 * 700;
      },
      30s);
  if (readable) return {};
  return std::unexpected("light pixels " + std::to_string(light) + ", dark pixels " + std::to_string(dark) +
                         "; screenshot: " + shot);
}

class WebProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (x_.display().empty()) GTEST_SKIP() << "Xvfb could not start";
    data_home_ = temporary_directory();
  }
  void TearDown() override {
    if (!data_home_.empty()) run("rm -rf " + data_home_);
  }

  std::vector<std::string> environment(const std::string& jack_server, const std::string& log = "info") const {
    return {"XDG_DATA_HOME=" + data_home_, "NO_COLOR=1", "JACK_DEFAULT_SERVER=" + jack_server, "RUVANE_LOG=" + log};
  }

  XSession x_;
  std::string data_home_;
};

TEST_F(WebProcessTest, AWebProcessThatEndsTakesAudioAndThePeerStreamWithItAndTheFirstScreenComesBack) {
  JackServer jack;
  ASSERT_TRUE(jack.running());
  // The first load (mono, the back end's start) sets stereo as a mark that
  // outlives the page, then starts audio, a peer stream to itself over
  // loopback and a latency test. A later load waits for the welcome screen
  // and reads the back end.
  const std::string port = std::to_string(free_udp_port());
  const std::string script = probe_script(R"(
  if ((await call('net_status')).ok.channels === 1) {
    const stereo = await call('set_channel_mode', { stereo: true });
    const audio = await call('start_audio');
    const peer = await call('connect_peer', { peerIp: '127.0.0.1:)" + port + R"(', listenPort: )" + port + R"( });
    const latency = await call('start_latency_test');
    report({ load: 'first', stereo, audio, peer, latency });
  } else {
    await untilTrue(() => document.body.innerText.includes('Get started'));
    report({ load: 'again', welcome: document.body.innerText.includes('Get started'),
             connected: (await call('net_status')).ok.connected,
             latency: (await call('latency_test_status')).ok.running });
  }
)");
  Program program(x_, RUVANE_WINDOW_PROBE_PATH, {script}, environment(jack.name()));
  ASSERT_TRUE(program.wait_for_output(R"(probe:{"load":"first")", ready)) << program.out() << program.err();
  ASSERT_NE(program.err().find(
                R"("stereo":{"ok":null},"audio":{"ok":null},"peer":{"ok":null},"latency":{"ok":null}})"),
            std::string::npos)
      << program.err();
  std::vector<std::string> ports;
  ASSERT_TRUE(wait_until([&] { ports = ruvane_ports(jack).value_or(ports); return ports.size() == 4; }, ready))
      << run("jack_lsp -s " + jack.name());
  std::ranges::sort(ports);
  EXPECT_EQ(ports, (std::vector<std::string>{"Ruvane:in_1", "Ruvane:in_2", "Ruvane:out_1", "Ruvane:out_2"}));

  const auto web_processes = descendants_named(program.pid(), "WebKitWebProcess");
  ASSERT_EQ(web_processes.size(), 1U) << run("ps -ef --forest");
  ASSERT_EQ(kill(web_processes[0], SIGKILL), 0);

  // Audio ends: the client and its ports leave the server.
  EXPECT_TRUE(wait_until([&] { return ruvane_ports(jack).value_or(ports).empty(); }, ready))
      << run("jack_lsp -s " + jack.name());
  // The first screen is back, on a back end at rest.
  ASSERT_TRUE(program.wait_for_output(R"(probe:{"load":"again")", ready)) << program.out() << program.err();
  EXPECT_NE(program.err().find(R"(probe:{"load":"again","welcome":true,"connected":false,"latency":false})"),
            std::string::npos)
      << program.err();
  const std::string out = program.out();
  // The latency test may have finished its rounds with itself by then.
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(WARN ruvane_app::window: Web process ended; stopped the latency )"
                                                R"(test, disconnected the peer and signaling, stopped audio )"
                                                R"(\(running: (latency test, )?peer stream, audio\) reason=crashed)")))
      << out;
  EXPECT_NE(out.find("INFO ruvane_app::window: Loading the page again page=ruvane://localhost/"), std::string::npos)
      << out;
  // The audio thread and both network threads said that they stopped (the
  // audio thread on its own: stop_audio does not wait for it).
  for (const char* line : {"ASIO stopped", "Network sender stopped", "Network receiver stopped"}) {
    EXPECT_TRUE(program.wait_for_output(line, ready)) << line << "\n" << program.out();
  }
  EXPECT_FALSE(program.wait_for_exit(100ms)) << "the program ended";
  std::remove(script.c_str());
}

TEST_F(WebProcessTest, AWebProcessThatKeepsEndingLeavesAFixedPageWithoutCommands) {
  // The program's page says it loaded; the fixed page reports its text and
  // whether the bridge to the commands reaches it.
  const std::string script = probe_script(R"(
  if (location.protocol === 'ruvane:') {
    report({ page: 'program', build: (await call('build_info')).ok !== undefined });
  } else {
    report({ page: location.href, text: document.body.innerText,
             bridge: typeof window.webkit?.messageHandlers?.invoke });
  }
)");
  Program program(x_, RUVANE_WINDOW_PROBE_PATH, {script}, environment(JackServer::unused_name()));
  ASSERT_TRUE(program.wait_for_output(R"(probe:{"page":"program","build":true})", ready))
      << program.out() << program.err();

  const auto killed = end_web_processes_until_the_page_stops(program, ready);
  ASSERT_TRUE(killed) << killed.error();
  EXPECT_GE(*killed, 3U);

  // The fixed page shows its text, and no command reaches the back end from it.
  ASSERT_TRUE(program.wait_for_output(R"(probe:{"page":"about:blank")", ready)) << program.out() << program.err();
  EXPECT_NE(program.err().find(std::string(R"(probe:{"page":"about:blank","text":")") + stopped_text +
                               R"(","bridge":"undefined"})"),
            std::string::npos)
      << program.err();
  EXPECT_EQ(occurrences(program.out(), "Loading the page again"), *killed - 1) << program.out();
  EXPECT_FALSE(program.wait_for_exit(100ms)) << "the program ended";

  // Readable on the window: a dark page with light text, and nothing else.
  const auto window = x_.wait_for_window("Ruvane", ready);
  ASSERT_TRUE(window);
  const auto readable = shows_readable_dark_page(x_, *window, "window-stopped-page.png");
  EXPECT_TRUE(readable) << readable.error();
  std::remove(script.c_str());
}

TEST_F(WebProcessTest, TheFixedPageStaysThroughReloadAttempts) {
  // The fixed page reports its text, every key that reaches it, and
  // reloads itself on "r".
  const std::string script = probe_script(R"(
  if (location.protocol === 'ruvane:') {
    report({ page: 'program' });
  } else {
    report({ page: location.href, text: document.body.innerText });
    document.addEventListener('keydown', (event) => {
      report({ key: event.key });
      if (event.key === 'r') location.reload();
    });
  }
)");
  Program program(x_, RUVANE_WINDOW_PROBE_PATH, {script},
                  environment(JackServer::unused_name(), "info,ruvane_app::window=debug"));
  const auto output = [&] { return "--- output:\n" + program.out() + "\n--- errors:\n" + program.err(); };
  ASSERT_TRUE(program.wait_for_output(R"(probe:{"page":"program"})", ready)) << output();
  const auto killed = end_web_processes_until_the_page_stops(program, ready);
  ASSERT_TRUE(killed) << killed.error();
  const std::string shown = std::string(R"(probe:{"page":"about:blank","text":")") + stopped_text + R"("})";
  const std::string loads = R"(probe:{"page":"about:blank")";
  ASSERT_TRUE(program.wait_for_output(shown, ready)) << output();
  const auto window = x_.wait_for_window("Ruvane", ready);
  ASSERT_TRUE(window) << output();

  // The context menu: right click, then the keys that pick a menu's last
  // entry (Reload, below Back, Forward and Stop). No menu opens, so the
  // keys reach the page instead.
  const std::string no_menu = "Context menu not shown: no entry left kept=[] removed=[back, forward, stop, reload]";
  run(x_.with_display("xdotool windowactivate --sync " + *window + " mousemove --window " + *window +
                      " 260 300 click 3"));
  const std::string menu_window = "xdotool search --onlyvisible --name '^ruvane$' | grep -vx " + *window;
  ASSERT_TRUE(wait_until([&] { return program.out().find(no_menu) != std::string::npos ||
                                      !run(x_.with_display(menu_window)).empty(); },
                         ready))
      << output();
  run(x_.with_display("xdotool key Up Return"));
  EXPECT_TRUE(wait_until([&] { return program.err().find(R"(probe:{"key":"Enter"})") != std::string::npos ||
                                      occurrences(program.err(), loads) > 1; },
                         ready))
      << output();
  EXPECT_NE(program.out().find(no_menu), std::string::npos) << output();

  // A reload by script: refused.
  run(x_.with_display("xdotool key r"));
  const std::string refused =
      "INFO ruvane_app::window: Kept the page saying that Ruvane's page stopped working; refused a load "
      "uri=about:blank reason=reload";
  EXPECT_TRUE(wait_until([&] { return program.out().find(refused) != std::string::npos ||
                                      occurrences(program.err(), loads) > 2; },
                         ready))
      << output();
  EXPECT_NE(program.out().find(refused), std::string::npos) << output();

  // The page never loaded again, and still reads the same.
  EXPECT_EQ(occurrences(program.err(), loads), 1U) << output();
  const auto readable = shows_readable_dark_page(x_, *window, "window-stopped-page-after-reload.png");
  EXPECT_TRUE(readable) << readable.error();
  EXPECT_FALSE(program.wait_for_exit(100ms)) << "the program ended";
  std::remove(script.c_str());
}

// The rule itself: the third end within 60 s, counting the one at hand.
TEST(WebProcessEnds, TheThirdEndWithin60SecondsStopsTheReloading) {
  using Clock = WebProcessEnds::Clock;
  const struct {
    const char* name;
    std::vector<std::chrono::milliseconds> ends;  // after the start
    std::vector<bool> too_many;
  } cases[] = {
      {"three at once", {0ms, 0ms, 0ms}, {false, false, true}},
      {"the third just within", {0ms, 30s, 60s}, {false, false, true}},
      {"the first has dropped out", {0ms, 30s, 60001ms}, {false, false, false}},
      {"far apart", {0ms, 61s, 122s, 183s}, {false, false, false, false}},
      {"two old, then two new", {0ms, 1s, 70s, 71s}, {false, false, false, false}},
      {"a burst after a lone one", {0ms, 100s, 101s, 102s}, {false, false, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WebProcessEnds ends;
    const Clock::time_point start = Clock::now();
    std::vector<bool> seen;
    for (const auto after : c.ends) seen.push_back(ends.record_is_too_many(start + after));
    EXPECT_EQ(seen, c.too_many);
  }
}

}  // namespace
