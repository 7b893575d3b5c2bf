// The installed program, started as its desktop entry says (the Exec line,
// looked up in PATH, no pw-jack), finds its JACK server by itself: the
// member's jackd beside a PipeWire desktop, PipeWire alone (the program
// starts itself again with PipeWire's JACK library in front), or neither.
// The log says which and why; the running program has that JACK library
// loaded; and the page's sound check, a click on "Get started" away, finds
// the server through it. (The engine playing on each server is shown by the
// test host, which settles the server by the same code:
// tests/pipewire/server_choice_test.cpp.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/jack/server_presence.hpp"
#include "support/jack_server.hpp"
#include "support/pipewire_daemon.hpp"
#include "window/window_helpers.hpp"
#include "window/x_session.hpp"

namespace {

using namespace std::chrono_literals;
using namespace ruvane::window_testing;
using ruvane::test_support::JackServer;
using ruvane::test_support::PipeWireDaemon;

constexpr const char* pipewire_jack_dir = RUVANE_PIPEWIRE_JACK_DIR;

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The build installed into a fresh prefix, once for all cases.
class Installation {
 public:
  Installation() : prefix_(temporary_directory()) {
    log_ = run("cmake --install " RUVANE_BUILD_DIR " --prefix " + prefix_ + " 2>&1");
  }
  ~Installation() { std::filesystem::remove_all(prefix_); }
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  const std::string& prefix() const { return prefix_; }
  const std::string& log() const { return log_; }

  // The words of the installed desktop entry's Exec line.
  std::vector<std::string> exec_line() const {
    std::istringstream entry(read_file(prefix_ + "/share/applications/ruvane.desktop"));
    std::string line;
    while (std::getline(entry, line)) {
      if (line.rfind("Exec=", 0) != 0) continue;
      std::istringstream words(line.substr(5));
      std::vector<std::string> argv;
      for (std::string word; words >> word;) argv.push_back(word);
      return argv;
    }
    return {};
  }

 private:
  std::string prefix_;
  std::string log_;
};

// The libjack files a process has mapped.
std::set<std::string> jack_libraries_of(pid_t pid) {
  std::istringstream maps(read_file("/proc/" + std::to_string(pid) + "/maps"));
  std::set<std::string> found;
  for (std::string line; std::getline(maps, line);) {
    const auto path = line.find('/');
    if (path != std::string::npos && line.find("/libjack.so", path) != std::string::npos) {
      found.insert(line.substr(path));
    }
  }
  return found;
}

// The middle of the page's one #E53E3E block (the primary button), once
// the page has painted it.
std::optional<std::pair<int, int>> primary_button(const XSession& x, const std::string& window) {
  const std::string shot = temporary_directory() + "/page.png";
  std::optional<std::pair<int, int>> middle;
  const auto deadline = std::chrono::steady_clock::now() + ready;
  while (!middle && std::chrono::steady_clock::now() < deadline) {
    run(x.with_display("import -window " + window + " " + shot));
    // The bounding box of the red pixels: "W H X Y", or "1 1 ..." when none.
    std::istringstream box(run("convert " + shot + " -fill black +opaque '#E53E3E' -trim -format '%w %h %X %Y' info: 2>/dev/null"));
    int width = 0, height = 0, left = 0, top = 0;
    if (box >> width >> height >> left >> top && width > 40 && height > 20) {
      middle = std::pair{left + width / 2, top + height / 2};
    } else {
      std::this_thread::sleep_for(200ms);
    }
  }
  std::filesystem::remove_all(std::filesystem::path(shot).parent_path());
  return middle;
}

struct DesktopCase {
  const char* name;
  bool jackd;
  bool pipewire;
};

class InstalledProgram : public ::testing::TestWithParam<DesktopCase> {
 protected:
  static void SetUpTestSuite() { installation_ = new Installation(); }
  static void TearDownTestSuite() {
    delete installation_;
    installation_ = nullptr;
  }

  void SetUp() override {
    if (x_.display().empty()) GTEST_SKIP() << "Xvfb could not start";
    // The cases count on the machine's own audio servers being out of the
    // way: no jackd named "default", no system-wide PipeWire.
    if (ruvane::platform::jackd_presence("default").running) GTEST_SKIP() << "a jackd named default runs here";
    if (ruvane::platform::socket_answers("/run/pipewire/pipewire-0")) GTEST_SKIP() << "a system-wide PipeWire runs";
    data_home_ = temporary_directory();
    no_pipewire_dir_ = temporary_directory();
  }
  void TearDown() override {
    if (!data_home_.empty()) std::filesystem::remove_all(data_home_);
    if (!no_pipewire_dir_.empty()) std::filesystem::remove_all(no_pipewire_dir_);
  }

  static Installation* installation_;
  XSession x_;
  std::string data_home_;
  std::string no_pipewire_dir_;
};

Installation* InstalledProgram::installation_ = nullptr;

TEST_P(InstalledProgram, FindsItsJackServerByItself) {
  const auto& c = GetParam();
  const auto argv = installation_->exec_line();
  ASSERT_EQ(argv, std::vector<std::string>{"ruvane"}) << installation_->log();

  std::optional<PipeWireDaemon> pipewire;
  std::optional<JackServer> jackd;
  const char* path = std::getenv("PATH");
  // What a desktop session gives the programs it starts, with the
  // installation's folder in PATH and the log's scan lines shown.
  std::vector<std::string> environment{"PATH=" + installation_->prefix() + "/bin:" + (path ? path : "/usr/bin:/bin"),
                                       "XDG_DATA_HOME=" + data_home_, "NO_COLOR=1",
                                       "RUVANE_LOG=info,ruvane_app::direct_asio=debug", "LD_LIBRARY_PATH"};
  std::string runtime_dir = no_pipewire_dir_;
  if (c.pipewire) {
    pipewire.emplace();
    ASSERT_EQ(pipewire->start_failure(), "");
    for (const auto& entry : pipewire->desktop_environment()) {
      environment.push_back(entry);
      if (entry.rfind("XDG_RUNTIME_DIR=", 0) == 0) runtime_dir = entry.substr(16);
    }
  } else {
    for (const char* entry : {"PIPEWIRE_RUNTIME_DIR", "PIPEWIRE_REMOTE", "JACK_DEFAULT_SERVER"}) {
      environment.emplace_back(entry);
    }
    environment.push_back("XDG_RUNTIME_DIR=" + no_pipewire_dir_);
  }
  const std::string pipewire_socket = runtime_dir + "/pipewire-0";
  std::string server = "default";
  if (c.jackd) {
    jackd.emplace();
    ASSERT_TRUE(jackd->running());
    server = jackd->name();
    // The member's jackd goes by a name of the test's own; PipeWire's
    // socket is then named as well, so both are found.
    environment.push_back("JACK_DEFAULT_SERVER=" + server);
    environment.emplace_back("PIPEWIRE_REMOTE=pipewire-0");
  }
  const std::string jackd_socket =
      "/dev/shm/jack_" + server + "_" + std::to_string(::geteuid()) + "_0";

  Program program(x_, argv[0], {argv.begin() + 1, argv.end()}, environment);
  const auto window = x_.wait_for_window("Ruvane", ready);
  ASSERT_TRUE(window) << program.out() << program.err();
  const auto output = [&] { return "--- output:\n" + program.out() + "\n--- errors:\n" + program.err(); };

  const std::string sockets = " jackd_socket=" + jackd_socket + " pipewire_socket=" + pipewire_socket;
  std::vector<std::string> lines;
  if (c.jackd) {
    lines = {"INFO ruvane_app::direct_asio: JACK server chosen server=jackd reason=jackd runs; so does this "
             "user's PipeWire, and jackd comes first" + sockets};
  } else if (c.pipewire) {
    lines = {"INFO ruvane_app::direct_asio: JACK server chosen server=pipewire reason=no jackd runs; this user's "
             "PipeWire does" + sockets,
             "INFO ruvane_app::direct_asio: Starting again with PipeWire's JACK library in front library_dir=" +
                 std::string(pipewire_jack_dir),
             "INFO ruvane_app::direct_asio: Started again with PipeWire's JACK library library=" +
                 std::string(pipewire_jack_dir) + "/libjack.so.0"};
  } else {
    lines = {"INFO ruvane_app::direct_asio: JACK server chosen server=none reason=neither jackd nor this user's "
             "PipeWire runs" + sockets};
  }
  std::size_t at = 0;
  for (const auto& line : lines) {
    const auto found = program.out().find(line, at);
    ASSERT_NE(found, std::string::npos) << "no line \"" << line << "\" (in its order)\n" << output();
    at = found + line.size();
  }
  if (!(c.pipewire && !c.jackd)) {
    EXPECT_EQ(program.out().find("Starting again"), std::string::npos) << output();
  }

  // The JACK library the program runs with: PipeWire's after the restart,
  // jackd2's otherwise.
  const auto libraries = jack_libraries_of(program.pid());
  ASSERT_FALSE(libraries.empty()) << "no libjack mapped";
  for (const auto& library : libraries) {
    EXPECT_EQ(library.rfind(pipewire_jack_dir, 0) == 0, c.pipewire && !c.jackd) << library;
  }

  // The sound check lists the drivers: the scan finds the server through
  // that library, or finds none.
  const auto button = primary_button(x_, *window);
  ASSERT_TRUE(button) << "the page showed no button\n" << output();
  run(x_.with_display("xdotool windowactivate --sync " + *window + " mousemove --window " + *window + " " +
                      std::to_string(button->first) + " " + std::to_string(button->second) + " click 1"));
  const std::string scan =
      c.jackd      ? "DEBUG ruvane_app::direct_asio: JACK server answers server=" + server + " socket=" + jackd_socket
      : c.pipewire ? "DEBUG ruvane_app::direct_asio: JACK server answers server=default socket=" + pipewire_socket
                   : "DEBUG ruvane_app::direct_asio: No JACK server answers server=default socket=" + jackd_socket;
  EXPECT_TRUE(program.wait_for_output(scan, ready)) << scan << "\n" << output();
  EXPECT_FALSE(program.wait_for_exit(100ms)) << "the program ended\n" << output();
}

INSTANTIATE_TEST_SUITE_P(, InstalledProgram,
                         ::testing::Values(DesktopCase{"JackdBesidePipeWire", true, true},
                                           DesktopCase{"PipeWireAlone", false, true},
                                           DesktopCase{"Neither", false, false}),
                         [](const ::testing::TestParamInfo<DesktopCase>& row) { return std::string(row.param.name); });

}  // namespace
