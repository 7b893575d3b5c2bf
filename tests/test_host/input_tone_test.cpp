// The test host's input tone: the virtual driver's inputs carry a sine of
// the given peak, so the input meter reads that level, and the device list
// shows the driver as the machine's input and output. Without it the
// inputs stay silent.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/test_host_process.hpp"

namespace {

using ruvane::testing::TestHostProcess;

// The `peak` of a get_meters answer body.
double peak_of(const std::string& body) {
  const std::string key = "\"peak\":";
  const auto at = body.find(key);
  if (at == std::string::npos) return -1.0;
  return std::stod(body.substr(at + key.size()));
}

// Starts audio and reads the meters once blocks have been metered: the
// callback has measured a gap between two of its calls.
double running_peak(const TestHostProcess& host) {
  EXPECT_EQ(host.invoke("start_audio"), R"({"ok":null})");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (host.invoke("net_status").find("\"max_asio_gap_ms\":0,") != std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return peak_of(host.invoke("get_meters"));
}

TEST(InputTone, TheMeterReadsTheTonesPeak) {
  for (const double level : {0.5, 0.03}) {
    TestHostProcess host{{"--audio", "virtual", "--input-tone", std::to_string(level)}};
    // 440 Hz at 48 kHz: a block's largest sample lies within a fraction of
    // a per cent of the crest.
    EXPECT_NEAR(running_peak(host), level, level * 0.01) << level;
  }
}

TEST(InputTone, TheVirtualDriverIsTheDefaultInputAndOutput) {
  TestHostProcess host{{"--audio", "virtual", "--input-tone", "0.3"}};
  EXPECT_EQ(host.invoke("list_audio_devices"),
            R"({"ok":[{"name":"Virtual Test Driver","is_input":true,"is_default":true},)"
            R"({"name":"Virtual Test Driver","is_input":false,"is_default":true}]})");
}

TEST(InputTone, WithoutItTheInputsAreSilent) {
  TestHostProcess host{{"--audio", "virtual"}};
  EXPECT_EQ(running_peak(host), 0.0);
}

}  // namespace
