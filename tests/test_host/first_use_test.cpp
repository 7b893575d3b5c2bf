// The back end as a new user meets it: a fresh test host answering over HTTP.
#include <gtest/gtest.h>

#include "support/test_host_process.hpp"

namespace {

using ruvane::testing::error_body;
using ruvane::testing::http_request;
using ruvane::testing::TestHostProcess;

// Every test gets its own freshly started host, so no state carries over from one test to the
// next.
class FreshHost : public ::testing::Test {
 protected:
  // With the audio back end set to none, every counter in the replies stays at its starting value.
  TestHostProcess host{{"--audio", "none"}};
};

TEST_F(FreshHost, NetStatusIsTheFreshEngineRecord) {
  // The whole reply is compared as a string, so field order and each default (sample rate 48000,
  // one channel) are checked too.
  EXPECT_EQ(host.invoke("net_status"),
            R"({"ok":{"packets_sent":0,"packets_received":0,"send_errors":0,)"
            R"("last_send_error_code":0,"recv_errors":0,"connected":false,"asio_ok":false,)"
            R"("asio_error":null,"recv_alive":false,"recv_error":null,"recv_buf":0,"send_buf":0,)"
            R"("skipped":0,"underruns":0,"underrun_samples":0,"sequence_gaps":0,"late_packets":0,)"
            R"("max_recv_gap_ms":0,"max_send_gap_ms":0,"max_sender_loop_gap_ms":0,)"
            R"("max_send_call_ms":0,"max_rebuffer_ms":0,"max_asio_gap_ms":0,"dropped_samples":0,)"
            R"("sample_rate":48000,"asio_driver":null,"stray_packets":0,"last_stray_src":null,)"
            R"("channels":1}})");
}

// Modes are matched exactly: "Balanced" is refused and "low_latency" accepted. A missing key
// produces the full argument error text.
TEST_F(FreshHost, SettingsAnswerAsTheFrontEndExpects) {
  EXPECT_EQ(host.invoke("set_buffer_mode", R"({"mode":"Balanced"})"),
            error_body("Unknown mode: Balanced"));
  EXPECT_EQ(host.invoke("set_buffer_mode", R"({"mode":"low_latency"})"), R"({"ok":null})");
  EXPECT_EQ(host.invoke("set_buffer_mode", "{}"),
            error_body("invalid args `mode` for command `set_buffer_mode`: command "
                       "set_buffer_mode missing required key mode"));
  EXPECT_EQ(host.invoke("set_volume", R"({"volume":1})"), R"({"ok":null})");
  // Only the prefix is fixed; the rest of the message comes from the parser's description of the
  // type mismatch.
  const std::string rejected = host.invoke("set_volume", R"({"volume":"1"})");
  EXPECT_EQ(rejected.rfind(R"({"error":"invalid args `volume` for command `set_volume`: )", 0), 0U)
      << rejected;
  EXPECT_EQ(host.invoke("set_channel_mode", R"({"stereo":true})"), R"({"ok":null})");
  // Switching to stereo shows up in net_status as channels 2, its last field.
  EXPECT_NE(host.invoke("net_status").find(R"("channels":2})"), std::string::npos);
}

TEST_F(FreshHost, UnknownCommandsAreNotFound) {
  // Command names are matched case-sensitively, so "Net_status" is not found.
  EXPECT_EQ(host.invoke("Net_status"), error_body("Command Net_status not found"));
  EXPECT_EQ(host.invoke("play_music"), error_body("Command play_music not found"));
}

TEST_F(FreshHost, BuildInfoAndMeters) {
  const std::string build = host.invoke("build_info");
  // Only the length of the reply is fixed, a seven-character quoted string; the second call must
  // return the same text.
  ASSERT_EQ(build.size(), std::string(R"({"ok":"0123456"})").size()) << build;
  EXPECT_EQ(host.invoke("build_info"), build);
  EXPECT_EQ(host.invoke("get_meters"), R"({"ok":{"peak":0.0,"buffer_size":0,"latency_ms":0.0}})");
}

TEST_F(FreshHost, BadRequestsAreRefusedWithoutHarm) {
  // Malformed JSON and a body without "cmd" both get 400, and an unknown method gets 404. The
  // final get_meters shows the host still serves commands.
  EXPECT_EQ(http_request(host.port(), "POST", "/invoke", "{not json").status, 400);
  EXPECT_EQ(http_request(host.port(), "POST", "/invoke", R"({"args":{}})").status, 400);
  EXPECT_EQ(http_request(host.port(), "DELETE", "/invoke").status, 404);
  EXPECT_EQ(host.invoke("get_meters"), R"({"ok":{"peak":0.0,"buffer_size":0,"latency_ms":0.0}})");
}

// SIGTERM leads to a clean exit with status 0.
TEST_F(FreshHost, StopsOnSigterm) { EXPECT_EQ(host.stop(), 0); }

}  // namespace
