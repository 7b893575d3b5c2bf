// Which JACK server the engine plays on when a member starts it as the
// desktop does: no pw-jack, no JACK library put in front, PipeWire's socket
// in the runtime folder. The member's jackd comes first, also beside
// PipeWire; else this user's PipeWire, through its JACK layer (the host
// starts itself again with that library in front); else no driver. The
// engine runs in ruvane-test-host (--audio jack), which settles the server
// at start as the program does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pipewire/desktop.hpp"
#include "platform/jack/server_presence.hpp"
#include "support/jack_server.hpp"
#include "support/pipewire_daemon.hpp"
#include "support/status_fields.hpp"
#include "support/test_host_process.hpp"

namespace ruvane {
namespace {

using test_support::JackServer;
using namespace testing;  // the desktop's helpers (desktop.hpp)

// What runs on the machine besides the desktop's PipeWire, and what the
// engine then does.
struct ChoiceCase {
  const char* name;
  bool jackd;
  bool pipewire;
  std::vector<std::string> lines;  // in the log, in this order
  bool plays;                      // the driver runs (else: no driver found)
};

constexpr const char* pipewire_jack_library = RUVANE_PIPEWIRE_JACK_DIR "/libjack.so.0";

class DesktopServerChoice : public PipeWireDesktop {
 protected:
  void SetUp() override {
    // The cases without a jackd of the test's own count on none named
    // "default" running, as no sockets of a system-wide PipeWire.
    if (platform::jackd_presence("default").running) GTEST_SKIP() << "a jackd named default runs on this machine";
    if (platform::socket_answers("/run/pipewire/pipewire-0")) GTEST_SKIP() << "a system-wide PipeWire runs";
  }
};

TEST_F(DesktopServerChoice, TheMembersJackdThenThisUsersPipeWireThenNone) {
  const std::vector<ChoiceCase> cases{
      {"jackd beside PipeWire", true, true,
       {"INFO ruvane_app::direct_asio: JACK server chosen server=jackd reason=jackd runs; so does this user's "
        "PipeWire, and jackd comes first "},
       true},
      {"PipeWire alone", false, true,
       {"INFO ruvane_app::direct_asio: JACK server chosen server=pipewire reason=no jackd runs; this user's "
        "PipeWire does ",
        "INFO ruvane_app::direct_asio: Starting again with PipeWire's JACK library in front",
        std::string("INFO ruvane_app::direct_asio: Started again with PipeWire's JACK library library=") +
            pipewire_jack_library,
        "Asking PipeWire for a period frames=256"},
       true},
      {"neither", false, false,
       {"INFO ruvane_app::direct_asio: JACK server chosen server=none reason=neither jackd nor this user's "
        "PipeWire runs "},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<JackServer> jackd;
    std::vector<std::string> environment{"NO_COLOR=1"};
    const std::string empty_runtime_dir = std::filesystem::temp_directory_path() /
                                          ("ruvane-no-pipewire-" + std::to_string(::getpid()));
    if (c.pipewire) {
      ASSERT_NO_FATAL_FAILURE(start_desktop());
      environment = with(environment, daemon().desktop_environment());
    } else {
      std::filesystem::create_directories(empty_runtime_dir);
      environment = with(environment, {"XDG_RUNTIME_DIR=" + empty_runtime_dir, "PIPEWIRE_RUNTIME_DIR",
                                       "PIPEWIRE_REMOTE", "JACK_DEFAULT_SERVER"});
    }
    if (c.jackd) {
      jackd.emplace();
      ASSERT_TRUE(jackd->running());
      // The member's jackd goes by a name of the test's own; PipeWire's
      // socket is then named as well, so both are found.
      environment.push_back("JACK_DEFAULT_SERVER=" + jackd->name());
      environment.emplace_back("PIPEWIRE_REMOTE=pipewire-0");
    }
    const std::string driver = "JACK (" + (jackd ? jackd->name() : std::string("default")) + ")";
    TestHostProcess host({"--audio", "jack"}, environment);

    EXPECT_EQ(host.invoke("list_asio_drivers"), c.plays ? R"({"ok":[")" + driver + R"("]})" : R"({"ok":[]})");
    ASSERT_EQ(host.invoke("start_audio"), ok_null);
    if (c.plays) {
      ASSERT_TRUE(host.wait_for_log("ASIO full-duplex running", jack_client_deadline));
      const auto status = ok_of(host.invoke("net_status"));
      EXPECT_EQ(field(status, "asio_ok"), "true") << status;
      EXPECT_EQ(field(status, "asio_driver"), "\"" + driver + "\"") << status;
    } else {
      const auto status = ok_of(host.invoke("net_status"));
      EXPECT_EQ(field(status, "asio_error"),
                R"("No ASIO drivers found. Install an ASIO driver for your audio interface.")")
          << status << "\n"
          << host.log();
    }
    if (c.pipewire && !c.jackd) {
      // Through PipeWire the engine hears the desktop's microphone.
      const auto meters = meters_when(host, [](const std::string& m) { return peak_of(m) > 0.25; });
      EXPECT_GT(peak_of(meters), 0.25) << meters << "\n" << host.log();
    }
    const auto log = host.log();
    std::size_t at = 0;
    for (const auto& line : c.lines) {
      const auto found = log.find(line, at);
      ASSERT_NE(found, std::string::npos) << "no line \"" << line << "\" (in its order) in:\n" << log;
      at = found + line.size();
    }
    if (!(c.pipewire && !c.jackd)) {
      EXPECT_EQ(log.find("Starting again"), std::string::npos) << log;
      EXPECT_EQ(log.find("Asking PipeWire"), std::string::npos) << log;
    }
    EXPECT_EQ(host.invoke("stop_audio"), ok_null);
    std::filesystem::remove_all(empty_runtime_dir);
  }
}

}  // namespace
}  // namespace ruvane
