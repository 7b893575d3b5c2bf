// A new page in place of the old one in the real window, under Xvfb with a
// dummy JACK server: however it comes (a reload, a navigation within the
// program's origin, a way back), what the old page ran (a latency test, the
// peer stream, audio) has ended before the new page's first command.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "support/jack_server.hpp"
#include "window/window_helpers.hpp"
#include "window/x_session.hpp"

using namespace std::chrono_literals;
using ruvane::test_support::JackServer;
using namespace ruvane::window_testing;

namespace {


TEST(PageReload, ANewPageStartsOnlyOnceEverythingTheOldPageRanHasEnded) {
  XSession x;
  if (x.display().empty()) GTEST_SKIP() << "Xvfb could not start";
  JackServer jack;
  ASSERT_TRUE(jack.running());

  const struct {
    const char* name;
    // Run on the first load before anything starts; true when it went on
    // to another page (which then starts everything).
    const char* lead_in;
    // Run in the page when the test presses "r": what replaces the page.
    const char* replace;
    const char* reason;  // as the log line names it
  } ways[] = {
      {"a script's reload", "false", "location.reload()", "reload"},
      {"a navigation to the program's page", "false", "location.assign('ruvane://localhost/index.html?again')",
       "navigation"},
      {"a way back to the program's page",
       "location.search === '' && (location.assign('ruvane://localhost/index.html?start'), true)", "history.back()",
       "navigation"},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    const std::string data_home = temporary_directory();
    // A page on a back end in mono (the back end's start) sets stereo as a
    // mark that outlives the page, starts audio, a peer stream to itself
    // over loopback and a latency test, and waits for "r". A page on a back
    // end in stereo reads the back end with its first commands, then waits
    // for its first screen.
    const std::string port = std::to_string(free_udp_port());
    const std::string script = probe_script(std::string(R"js(
  const status = async () => ({ audio: (await call('get_meters')).ok.buffer_size > 0,
                                connected: (await call('net_status')).ok.connected,
                                latency: (await call('latency_test_status')).ok.running });
  if ((await call('net_status')).ok.channels === 1) {
    if ()js") + way.lead_in + R"js() return;
    const stereo = await call('set_channel_mode', { stereo: true });
    const audio = await call('start_audio');
    const peer = await call('connect_peer', { peerIp: '127.0.0.1:)js" + port + "', listenPort: " + port + R"js( });
    const latency = await call('start_latency_test');
    document.addEventListener('keydown', (event) => { if (event.key === 'r') )js" + way.replace + R"js(; });
    report({ load: 'first', stereo, audio, peer, latency });
  } else {
    report({ load: 'again', ...(await status()) });
    await until(() => document.body.innerText.includes('Get started'));
    report({ load: 'again', welcome: true });
  }
)js");
    Program program(x, RUVANE_WINDOW_PROBE_PATH, {script},
                    {"XDG_DATA_HOME=" + data_home, "NO_COLOR=1", "JACK_DEFAULT_SERVER=" + jack.name()});
    const auto output = [&] { return "--- output:\n" + program.out() + "\n--- errors:\n" + program.err(); };
    ASSERT_TRUE(program.wait_for_output(R"(probe:{"load":"first")", ready)) << output();
    ASSERT_NE(program.err().find(
                  R"("stereo":{"ok":null},"audio":{"ok":null},"peer":{"ok":null},"latency":{"ok":null}})"),
              std::string::npos)
        << output();
    // What jack_lsp lists now; a listing that did not reach the server
    // changes nothing.
    std::vector<std::string> ports;
    const auto ruvane_ports = [&] { return ports = jack_client_ports(jack.name(), "Ruvane").value_or(ports); };
    ASSERT_TRUE(wait_until([&] { return ruvane_ports().size() == 4; }, ready))
        << run("jack_lsp -s " + jack.name());

    // The key goes to the page: the window first takes the focus.
    const auto window = x.wait_for_window("Ruvane", ready);
    ASSERT_TRUE(window) << output();
    run(x.with_display("xdotool windowactivate --sync " + *window + " mousemove --window " + *window +
                       " 20 600 click 1 key r"));

    // The new page's first commands find audio, the peer stream and the
    // latency test ended; then the program's ports leave the server.
    ASSERT_TRUE(program.wait_for_output(R"(probe:{"load":"again")", ready)) << output();
    EXPECT_NE(program.err().find(R"(probe:{"load":"again","audio":false,"connected":false,"latency":false})"),
              std::string::npos)
        << output();
    EXPECT_TRUE(wait_until([&] { return ruvane_ports().empty(); }, ready))
        << run("jack_lsp -s " + jack.name());
    EXPECT_TRUE(program.wait_for_output(R"(probe:{"load":"again","welcome":true})", ready)) << output();
    // The latency test may have finished its rounds with itself by then.
    EXPECT_TRUE(std::regex_search(
        program.out(), std::regex(R"(INFO ruvane_app::window: Page loaded again; stopped the latency test, )"
                                  R"(disconnected the peer and signaling, stopped audio \(running: (latency test, )?)"
                                  R"(peer stream, audio\) reason=)" +
                                  std::string(way.reason) + R"( page=ruvane://localhost/index.html)")))
        << output();
    // The audio thread says so on its own: stop_audio does not wait for it.
    for (const char* line : {"ASIO stopped", "Network sender stopped", "Network receiver stopped"}) {
      EXPECT_TRUE(program.wait_for_output(line, ready)) << line << "\n" << output();
    }
    EXPECT_FALSE(program.wait_for_exit(100ms)) << "the program ended";
    std::remove(script.c_str());
    run("rm -rf " + data_home);
  }
}

}  // namespace
