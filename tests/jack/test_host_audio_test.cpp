// The audio commands through the test host, as the front end calls them:
// --audio jack against a dummy JACK server, --audio virtual and none.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/jack_server.hpp"
#include "support/test_host_process.hpp"

namespace {

using namespace std::chrono_literals;
using ruvane::test_support::jack_client_deadline;
using ruvane::test_support::JackServer;
using ruvane::testing::TestHostProcess;

// Substring search, so a check holds whatever else the status object carries around the expected
// fields.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The answer of each command without a result. start_audio gives it even when no driver starts
// (see NoServerMeansNoDrivers), so whether audio runs is read from net_status and the log.
constexpr const char* ok_null = R"({"ok":null})";

TEST(TestHostJack, StartsOnTheServerAndReportsIt) {
  JackServer server;
  ASSERT_TRUE(server.running());
  // The host names the JACK driver after the server it reaches through JACK_DEFAULT_SERVER, so the
  // expected name carries the test server's name.
  const std::string driver = "JACK (" + server.name() + ")";
  TestHostProcess host({"--audio", "jack"}, {"JACK_DEFAULT_SERVER=" + server.name()});

  EXPECT_EQ(host.invoke("list_asio_drivers"), R"({"ok":[")" + driver + R"("]})");
  EXPECT_EQ(host.invoke("start_audio"), ok_null);
  // start_audio answers after a fixed half second; a loaded machine (or a
  // sanitizer build) may need longer to open and start the driver.
  ASSERT_TRUE(host.wait_for_log("ASIO full-duplex running", jack_client_deadline));
  const auto status = host.invoke("net_status");
  EXPECT_TRUE(contains(status, R"("asio_ok":true,"asio_error":null)")) << status;
  EXPECT_TRUE(contains(status, R"("sample_rate":48000,"asio_driver":")" + driver + "\"")) << status;
  // 256-frame buffer; the latency equals 2 × 256 / 48000 × 1000 ms.
  EXPECT_EQ(host.invoke("get_meters"),
            R"({"ok":{"peak":0.0,"buffer_size":256,"latency_ms":10.666666666666666}})");
  // A second start changes nothing.
  EXPECT_EQ(host.invoke("start_audio"), ok_null);
  EXPECT_EQ(host.invoke("stop_audio"), ok_null);
  EXPECT_TRUE(host.wait_for_log("ASIO stopped", jack_client_deadline));
  // The watchdog's warning must not appear after a clean stop.
  EXPECT_FALSE(contains(host.log(), "stalled"));
  // Once stopped, the meters read a zero buffer and zero latency.
  EXPECT_EQ(host.invoke("get_meters"), R"({"ok":{"peak":0.0,"buffer_size":0,"latency_ms":0.0}})");
}

TEST(TestHostJack, KillingTheServerWhileAudioRuns) {
  JackServer server;
  ASSERT_TRUE(server.running());
  // NO_COLOR=1 keeps colour codes out of the log, so the level and target words below match the
  // log text exactly.
  TestHostProcess host({"--audio", "jack"}, {"JACK_DEFAULT_SERVER=" + server.name(), "NO_COLOR=1"});
  EXPECT_EQ(host.invoke("start_audio"), ok_null);
  ASSERT_TRUE(host.wait_for_log("ASIO full-duplex running", jack_client_deadline));
  server.kill();
  ASSERT_TRUE(
      host.wait_for_log("INFO ruvane_app::direct_asio: ASIO stopped", jack_client_deadline));
  const auto log = host.log();
  const auto stall = log.find(
      "WARN ruvane_app::direct_asio: ASIO callback stalled for 2s — driver likely reset. Leave "
      "and rejoin to restart.");
  const auto reset = log.find(
      "ERROR ruvane_app::direct_asio: ASIO driver was reset (buffer size change?). Restart the "
      "app to use new settings.");
  ASSERT_NE(stall, std::string::npos) << log;
  ASSERT_NE(reset, std::string::npos) << log;
  // Positions in the log prove the order: the stall warning, then the reset error, then the stop.
  EXPECT_LT(stall, reset);
  EXPECT_LT(reset, log.find("ASIO stopped"));
  // Still running until stop_audio: the meters read the engine's words.
  EXPECT_EQ(host.invoke("get_meters"),
            R"({"ok":{"peak":0.0,"buffer_size":256,"latency_ms":10.666666666666666}})");
  // The status says the driver is gone, with the watchdog's words.
  const std::string stalled_status =
      R"("asio_ok":false,"asio_error":"ASIO callback stalled for 2s — driver likely reset. )"
      R"(Leave and rejoin to restart.")";
  auto status = host.invoke("net_status");
  EXPECT_TRUE(contains(status, stalled_status)) << status;
  EXPECT_EQ(host.invoke("stop_audio"), ok_null);
  EXPECT_EQ(host.invoke("get_meters"), R"({"ok":{"peak":0.0,"buffer_size":0,"latency_ms":0.0}})");
  // The error outlives stop_audio; only the next start replaces it.
  status = host.invoke("net_status");
  EXPECT_TRUE(contains(status, stalled_status)) << status;
  // The next start replaces it with its own outcome: no server, no driver.
  EXPECT_EQ(host.invoke("start_audio"), ok_null);
  status = host.invoke("net_status");
  EXPECT_TRUE(contains(status,
                       R"("asio_ok":false,"asio_error":"No ASIO drivers found. Install an ASIO )"
                       R"(driver for your audio interface.")"))
      << status;
  EXPECT_EQ(host.invoke("stop_audio"), ok_null);
}

TEST(TestHostJack, NoServerMeansNoDrivers) {
  // A name no server runs under, so the host finds no JACK server and lists no driver.
  TestHostProcess host({"--audio", "jack"}, {"JACK_DEFAULT_SERVER=" + JackServer::unused_name()});
  EXPECT_EQ(host.invoke("list_asio_drivers"), R"({"ok":[]})");
  EXPECT_EQ(host.invoke("start_audio"), ok_null);
  const auto status = host.invoke("net_status");
  EXPECT_TRUE(contains(status,
                       R"("asio_ok":false,"asio_error":"No ASIO drivers found. Install an ASIO )"
                       R"(driver for your audio interface.")"))
      << status;
  EXPECT_EQ(host.invoke("stop_audio"), ok_null);
}

TEST(TestHostVirtual, TheVirtualDriverRuns) {
  TestHostProcess host({"--audio", "virtual"});
  EXPECT_EQ(host.invoke("list_asio_drivers"), R"({"ok":["Virtual Test Driver"]})");
  EXPECT_EQ(host.invoke("start_audio"), ok_null);
  ASSERT_TRUE(host.wait_for_log("ASIO full-duplex running", 20s));
  const auto status = host.invoke("net_status");
  EXPECT_TRUE(contains(status, R"("asio_ok":true)")) << status;
  EXPECT_TRUE(contains(status, R"("sample_rate":48000,"asio_driver":"Virtual Test Driver")"))
      << status;
  EXPECT_EQ(host.invoke("get_meters"),
            R"({"ok":{"peak":0.0,"buffer_size":256,"latency_ms":10.666666666666666}})");
  EXPECT_EQ(host.invoke("stop_audio"), ok_null);
  EXPECT_FALSE(contains(host.log(), "stalled"));
}

TEST(TestHostNone, StopWithoutStartAndNoDrivers) {
  TestHostProcess host({"--audio", "none"});
  EXPECT_EQ(host.invoke("stop_audio"), ok_null);
  EXPECT_EQ(host.invoke("list_asio_drivers"), R"({"ok":[]})");
  // Whether /dev/snd exists decides the check. Without it the list must be empty; with it only the
  // answer's shape is checked, since the devices vary by machine.
  struct stat info {};
  if (::stat("/dev/snd", &info) != 0) {
    // A machine without sound devices.
    EXPECT_EQ(host.invoke("list_audio_devices"), R"({"ok":[]})");
  } else {
    EXPECT_TRUE(host.invoke("list_audio_devices").starts_with(R"({"ok":[)"));
  }
}

}  // namespace
