// The desktop program in its real window, under Xvfb with a window manager:
// what only the window shows (size, limits, icon, the page's bridge, local
// storage across runs, how closing ends the process, a web process that
// dies) and the start-up rules that need the whole program (fatal failures,
// the log filter, closed standard streams).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/jack_server.hpp"
#include "window/window_helpers.hpp"
#include "window/x_session.hpp"

using namespace std::chrono_literals;

using ruvane::test_support::JackServer;
using namespace ruvane::window_testing;

namespace {

struct Geometry {
  int width = 0;
  int height = 0;
};

Geometry geometry(const XSession& x, const std::string& window) {
  const std::string info = run(x.with_display("xwininfo -id " + window));
  std::smatch m;
  Geometry g;
  if (std::regex_search(info, m, std::regex("Width: (\\d+)"))) g.width = std::stoi(m[1]);
  if (std::regex_search(info, m, std::regex("Height: (\\d+)"))) g.height = std::stoi(m[1]);
  return g;
}

// Asks for a size the way a user's drag would, through the window manager,
// and returns the size the window settles at: changed from before, then the
// same on two reads in a row.
Geometry resize(const XSession& x, const std::string& window, int width, int height) {
  const Geometry before = geometry(x, window);
  run(x.with_display("wmctrl -i -r " + window + " -e 0,-1,-1," + std::to_string(width) + "," +
                     std::to_string(height)));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  Geometry last = geometry(x, window);
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    const Geometry now = geometry(x, window);
    const bool changed = now.width != before.width || now.height != before.height;
    if (changed && now.width == last.width && now.height == last.height) return now;
    last = now;
  }
  return last;
}

// Where a process's file descriptor leads, as /proc shows it.
std::string descriptor_target(pid_t pid, int fd) {
  std::error_code error;
  const auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error);
  return error ? "(closed)" : target.string();
}

// A loopback TCP port that takes one HTTP request from the page, so a probe
// can say it is done when its standard streams lead nowhere.
class PageReport {
 public:
  PageReport() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 4);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~PageReport() { close(fd_); }
  PageReport(const PageReport&) = delete;
  PageReport& operator=(const PageReport&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  // The request line of the first request within `timeout`; empty if none came.
  std::string wait(std::chrono::milliseconds timeout) const {
    pollfd waiting{fd_, POLLIN, 0};
    if (poll(&waiting, 1, static_cast<int>(timeout.count())) != 1) return {};
    const int client = accept(fd_, nullptr, nullptr);
    if (client < 0) return {};
    std::string request;
    char buffer[2048];
    pollfd reading{client, POLLIN, 0};
    while (request.find("\r\n") == std::string::npos && poll(&reading, 1, 5000) == 1) {
      const ssize_t n = read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string answer = "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n";
    (void)write(client, answer.data(), answer.size());
    close(client);
    return request.substr(0, request.find("\r\n"));
  }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (x_.display().empty()) GTEST_SKIP() << "Xvfb could not start";
    data_home_ = temporary_directory();
  }
  void TearDown() override {
    if (!data_home_.empty()) run("rm -rf " + data_home_);
  }

  // The program's environment: its own data directory, no colours, and a
  // JACK server nobody runs unless a test gives one.
  std::vector<std::string> environment(std::vector<std::string> extra = {}) const {
    std::vector<std::string> env{"XDG_DATA_HOME=" + data_home_, "NO_COLOR=1",
                                 "JACK_DEFAULT_SERVER=" + JackServer::unused_name()};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  XSession x_;
  std::string data_home_;
};

TEST_F(WindowTest, OpensOneWindowTitledRuvaneAt520By700WithItsRedIcon) {
  Program program(x_, RUVANE_PROGRAM_PATH, {}, environment());
  const auto window = x_.wait_for_window("Ruvane", ready);
  ASSERT_TRUE(window) << program.err();
  const Geometry size = geometry(x_, *window);
  EXPECT_EQ(size.width, 520);
  EXPECT_EQ(size.height, 700);

  // The system is asked for a minimum of 400 × 500 and no maximum.
  const std::string hints = run(x_.with_display("xprop -id " + *window + " WM_NORMAL_HINTS"));
  EXPECT_NE(hints.find("minimum size: 400 by 500"), std::string::npos) << hints;
  EXPECT_EQ(hints.find("maximum size"), std::string::npos) << hints;

  // _NET_WM_ICON: width, height, then one ARGB word per pixel.
  const std::string icon =
      run(x_.with_display("xprop -id " + *window + " -f _NET_WM_ICON 32c ' = $0+\\n' _NET_WM_ICON"));
  std::istringstream words(icon.substr(icon.find('=') + 1));
  std::string word;
  std::vector<std::string> values;
  while (std::getline(words, word, ',')) values.push_back(word.substr(word.find_first_not_of(' ')));
  ASSERT_GE(values.size(), 2u) << icon;
  EXPECT_EQ(values[0], "32");
  EXPECT_EQ(values[1], "32");
  ASSERT_EQ(values.size(), 2u + 32 * 32);
  const std::string opaque_e53e3e = std::to_string(0xFFE53E3Eu);
  for (std::size_t i = 2; i < values.size(); ++i) ASSERT_EQ(values[i].substr(0, opaque_e53e3e.size()), opaque_e53e3e) << i;
}

TEST_F(WindowTest, NeverShrinksBelow400By500AndGrowsWithoutLimit) {
  Program program(x_, RUVANE_PROGRAM_PATH, {}, environment());
  const auto window = x_.wait_for_window("Ruvane", ready);
  ASSERT_TRUE(window) << program.err();
  const Geometry small = resize(x_, *window, 300, 300);
  EXPECT_GE(small.width, 400);
  EXPECT_GE(small.height, 500);
  const Geometry large = resize(x_, *window, 1100, 950);
  EXPECT_EQ(large.width, 1100);
  EXPECT_EQ(large.height, 950);
}

TEST_F(WindowTest, FreshStartShowsTheWizardsFirstScreen) {
  Program program(x_, RUVANE_PROGRAM_PATH, {}, environment());
  const auto window = x_.wait_for_window("Ruvane", ready);
  ASSERT_TRUE(window) << program.err();
  // The welcome step's "Get started" button is the one block of #E53E3E;
  // screenshots until the page has loaded and painted it.
  const std::string shot = std::string(RUVANE_TEST_OUTPUT_DIR) + "/window-first-screen.png";
  const auto red_pixels = [&] {
    run(x_.with_display("import -window " + *window + " " + shot));
    const std::string reds = run("convert " + shot + " -fill black +opaque '#E53E3E' -fill white -opaque '#E53E3E' "
                                 "-format '%[fx:mean*w*h]' info:");
    return std::stod(reds.empty() ? "0" : reds);
  };
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  double reds = red_pixels();
  while (reds <= 2000.0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(200ms);
    reds = red_pixels();
  }
  EXPECT_GT(reds, 2000.0) << "screenshot: " << shot;
}

TEST_F(WindowTest, CommandsFromThePageReachTheBackEnd) {
  const std::string script = probe_script(R"(
  const first = await call('build_info');
  const second = await call('build_info');
  report({ first, second, unknown: await call('build_info '), volume: await call('set_volume', { volume: '1' }) });
)");
  Program program(x_, RUVANE_WINDOW_PROBE_PATH, {script}, environment());
  ASSERT_TRUE(program.wait_for_output("probe:", ready)) << program.out() << program.err();
  const std::string out = program.err();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"re(probe:\{"first":\{"ok":"([0-9a-f]{7})"\},"second":\{"ok":"([0-9a-f]{7})"\})re")))
      << out;
  EXPECT_EQ(m[1], m[2]);
  EXPECT_NE(out.find(R"("unknown":{"error":"Command build_info  not found"})"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("volume":{"error":"invalid args `volume` for command `set_volume`: )"), std::string::npos)
      << out;
  std::remove(script.c_str());
}

TEST_F(WindowTest, LocalStorageSurvivesARestart) {
  const std::string write = probe_script(R"(
  localStorage.setItem('ruvane_stereo', 'true');
  report({ written: localStorage.getItem('ruvane_stereo') });
)");
  {
    Program first(x_, RUVANE_WINDOW_PROBE_PATH, {write}, environment());
    ASSERT_TRUE(first.wait_for_output(R"(probe:{"written":"true"})", ready)) << first.out() << first.err();
    // The web view writes its storage a little later, into the database's
    // log file; the run ends once the key is there and the files rest.
    const std::string storage = data_home_ + "/ruvane/localstorage";
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::string sizes;
    while (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(200ms);
      if (run("grep -rlsF ruvane_stereo " + storage).empty()) continue;
      std::string now = run("du -ab " + storage);
      if (now == sizes) break;
      sizes = std::move(now);
    }
    ASSERT_FALSE(run("grep -rlsF ruvane_stereo " + storage).empty()) << "the web view never wrote its storage";
  }
  const std::string read = probe_script(R"(report({ read: localStorage.getItem('ruvane_stereo') });)");
  Program second(x_, RUVANE_WINDOW_PROBE_PATH, {read}, environment());
  ASSERT_TRUE(second.wait_for_output("probe:", ready)) << second.out() << second.err();
  EXPECT_NE(second.err().find(R"(probe:{"read":"true"})"), std::string::npos) << second.err();
  std::remove(write.c_str());
  std::remove(read.c_str());
}

TEST_F(WindowTest, ClosingTheWindowWhileAudioRunsAndAPeerStreamsEndsTheProcessAtOnce) {
  JackServer jack;
  ASSERT_TRUE(jack.running());
  // The program streams to itself over loopback: a running session with both
  // network threads busy, as with a bandmate.
  const std::string port = std::to_string(free_udp_port());
  const std::string script = probe_script(R"(
  const audio = await call('start_audio');
  const peer = await call('connect_peer', { peerIp: '127.0.0.1:)" + port + R"(', listenPort: )" + port + R"( });
  let stats = (await call('net_status')).ok;
  for (const until = Date.now() + 60000; Date.now() < until && !(stats.packets_sent && stats.packets_received);) {
    await new Promise((r) => setTimeout(r, 50));
    stats = (await call('net_status')).ok;
  }
  report({ audio, peer, stats });
)");
  Program program(x_, RUVANE_WINDOW_PROBE_PATH, {script}, environment({"JACK_DEFAULT_SERVER=" + jack.name()}));
  ASSERT_TRUE(program.wait_for_output("probe:", ready)) << program.out() << program.err();
  const std::string out = program.err();
  ASSERT_NE(out.find(R"("audio":{"ok":null})"), std::string::npos) << out;
  // Both network threads are busy: packets go out and come back in.
  ASSERT_TRUE(std::regex_search(out, std::regex(R"re("packets_sent":[1-9])re"))) << out;
  ASSERT_TRUE(std::regex_search(out, std::regex(R"re("packets_received":[1-9])re"))) << out;
  ASSERT_NE(out.find(R"("peer":{"ok":null})"), std::string::npos) << out;
  const auto window = x_.wait_for_window("Ruvane", ready);
  ASSERT_TRUE(window);

  // At once: the process ends with no exit step, so neither network thread
  // gets to say that it stopped. The time it took is printed, and judged
  // only against a loose bound of 10 s: no busy machine comes near it, but a
  // process that hangs on its way out (waiting on a time-out of its own) does.
  const auto asked = std::chrono::steady_clock::now();
  run(x_.with_display("wmctrl -i -c " + *window));
  const auto status = program.wait_for_exit(ready);
  ASSERT_TRUE(status) << "still running long after the window closed";
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_EQ(*status, 0);
  std::cout << "[ diagnostic ] the process ended "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
            << " ms after the window was closed\n";
  EXPECT_LT(took, 10s) << "the process took its time to end after the window closed";
  for (const char* line : {"Network sender stopped", "Network receiver stopped"}) {
    EXPECT_EQ(program.out().find(line), std::string::npos) << program.out();
  }
}

TEST_F(WindowTest, ALogFilterThatDoesNotParseIsReportedAndThenNothingIsLogged) {
  const std::string script = probe_script(R"(
  report({ audio: await call('start_audio'), stop: await call('stop_audio') });
)");
  // Without a filter the audio commands log their steps ...
  {
    Program program(x_, RUVANE_WINDOW_PROBE_PATH, {script}, environment());
    ASSERT_TRUE(program.wait_for_output("probe:", ready)) << program.err();
    EXPECT_NE(program.out().find(" INFO "), std::string::npos) << program.out();
  }
  // ... with two "=" in a directive: one message on standard error, no log line.
  Program program(x_, RUVANE_WINDOW_PROBE_PATH, {script}, environment({"RUVANE_LOG=ruvane_app=debug=x"}));
  ASSERT_TRUE(program.wait_for_output("probe:", ready)) << program.err();
  EXPECT_NE(program.err().find("ruvane_app=debug=x"), std::string::npos) << program.err();
  for (const char* level : {" TRACE ", " DEBUG ", " INFO ", " WARN ", " ERROR "}) {
    EXPECT_EQ(program.out().find(level), std::string::npos) << program.out();
  }
  std::remove(script.c_str());
}

TEST_F(WindowTest, AWebProcessThatDiesIsReplacedAndThePageComesBackWithTheSettingsKept) {
  // The first load changes a setting; a later load reads it. (What the page
  // ran ends with its web process: see web_process_test.cpp.)
  const std::string script = probe_script(R"(
  const channels = (await call('net_status')).ok.channels;
  if (channels === 1) {
    report({ load: 'first', stereo: await call('set_channel_mode', { stereo: true }) });
  } else {
    report({ load: 'again', channels, build: await call('build_info') });
  }
)");
  Program program(x_, RUVANE_WINDOW_PROBE_PATH, {script}, environment());
  ASSERT_TRUE(program.wait_for_output(R"(probe:{"load":"first","stereo":{"ok":null}})", ready))
      << program.out() << program.err();

  const auto web_processes = descendants_named(program.pid(), "WebKitWebProcess");
  ASSERT_EQ(web_processes.size(), 1U) << run("ps -ef --forest");
  ASSERT_EQ(kill(web_processes[0], SIGKILL), 0);

  ASSERT_TRUE(program.wait_for_output(R"(probe:{"load":"again","channels":2,"build":{"ok":")", ready))
      << program.out() << program.err();
  EXPECT_NE(program.out().find("WARN ruvane_app::window: Web process ended; stopped the latency test, disconnected "
                               "the peer and signaling, stopped audio (running: nothing) reason=crashed"),
            std::string::npos)
      << program.out();
  EXPECT_NE(program.out().find("INFO ruvane_app::window: Loading the page again page=ruvane://localhost/"),
            std::string::npos)
      << program.out();
  EXPECT_FALSE(program.wait_for_exit(100ms)) << "the program ended";
  const auto replaced = descendants_named(program.pid(), "WebKitWebProcess");
  ASSERT_EQ(replaced.size(), 1U);
  EXPECT_NE(replaced[0], web_processes[0]);
  EXPECT_TRUE(x_.wait_for_window("Ruvane", ready));
  std::remove(script.c_str());
}

TEST_F(WindowTest, ClosedStandardStreamsLeadToDevNullAndLogLinesNeverReachTheDisplay) {
  struct Case {
    const char* name;
    const char* redirections;
  };
  const Case cases[] = {
      {"output and error closed", ">&- 2>&-"},
      {"all three closed", "<&- >&- 2>&-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageReport report;
    // The page starts audio (no JACK server: a few log lines, one an error)
    // and then says so over loopback.
    const std::string script = probe_script(R"(
  await call('start_audio');
  await call('stop_audio');
  await fetch(')" + report.url() + R"(done', { method: 'POST', body: 'x' });
)");
    Program program(x_, "/bin/sh", {"-c", std::string("exec \"$0\" \"$1\" ") + c.redirections, RUVANE_WINDOW_PROBE_PATH, script},
                    environment());
    const std::string request = report.wait(ready);
    ASSERT_EQ(request, "POST /done HTTP/1.1") << "the page never reported";
    for (int fd : {0, 1, 2}) {
      SCOPED_TRACE(fd);
      if (fd == 0 && std::string(c.redirections).find("<&-") == std::string::npos) continue;
      EXPECT_EQ(descriptor_target(program.pid(), fd), "/dev/null");
    }
    // The display connection is whole: the window is still there.
    EXPECT_FALSE(program.wait_for_exit(100ms)) << "the program ended";
    EXPECT_TRUE(x_.wait_for_window("Ruvane", ready));
    std::remove(script.c_str());
  }
}

TEST(WindowStartUp, WithoutADisplayTheProgramEndsWithTheFatalMessageAndCode101) {
  const std::string err = run("env -u DISPLAY -u WAYLAND_DISPLAY NO_COLOR=1 " RUVANE_PROGRAM_PATH " 2>&1 >/dev/null; echo \"exit=$?\"");
  EXPECT_NE(err.find("error while running Ruvane: "), std::string::npos) << err;
  EXPECT_NE(err.find("exit=101"), std::string::npos) << err;
}

}  // namespace
