// The command interface in-process: name matching, argument reading and the
// settings commands' effect on the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/command_context.hpp"
#include "app/command_table.hpp"
#include "app/invoke_dispatch.hpp"
#include "audio_engine/audio_engine_state.hpp"
#include "common/shared_words.hpp"
#include "json/reader.hpp"
#include "support/coturn.hpp"
#include "command_calls.hpp"

namespace ruvane::app {
// Shows a reply readably in failure messages.
void PrintTo(const Reply& r, std::ostream* os) { *os << (r.ok ? "ok " : "error ") << r.body; }
}  // namespace ruvane::app

namespace {

using ruvane::app::CommandContext;
using ruvane::app::Reply;
using ruvane::app::Responder;

// Each test gets a fresh AudioEngineState and a CommandContext pointing at it. The defaults the
// tests rely on (768 frames, volume 0.8, generation 0) are therefore those of a new engine.
class CommandInterface : public ::testing::Test {
 protected:
  // Runs one call and returns its answer; fails the test if none came.
  Reply call(const std::string& name, const std::string& args = "{}") {
    return ruvane::app::testing::call_command(context, name, args);
  }
  // Expected replies: ok carries the JSON body, error the rejection text.
  Reply ok(const std::string& body) { return {true, body}; }
  Reply error(const std::string& text) { return {false, text}; }

  ruvane::audio_engine::AudioEngineState engine;
  CommandContext context{&engine};
};


// Changed case, surrounding spaces, a prefix, an extra letter, the empty name and "invoke" are
// each answered "Command <name> not found". Only the exact lower-case name runs.
TEST_F(CommandInterface, NamesMatchExactly) {
  for (const char* name : {"Net_status", "NET_STATUS", "net_status ", " net_status", "net_",
                           "net_statuss", "", "invoke"}) {
    EXPECT_EQ(call(name), error("Command " + std::string(name) + " not found"));
  }
  EXPECT_TRUE(call("net_status").ok);
}

// invoke_dispatch returns false for an unknown name and leaves the responder unanswered. The "not
// found" reply in NamesMatchExactly comes through dispatch_or_reject, which call_command uses.
TEST_F(CommandInterface, UnknownNameIsNotHandled) {
  // Fails the test if the responder is ever called.
  Responder responder([](Reply) { FAIL() << "must not answer"; });
  EXPECT_FALSE(ruvane::app::invoke_dispatch(context, "Net_status", "{}", responder));
  EXPECT_FALSE(responder.answered());
}

// Each keyword maps to a fixed frame count stored in buffer_frames, and each call answers a JSON
// null.
TEST_F(CommandInterface, BufferModeKeywords) {
  const struct {
    const char* mode;
    std::uint32_t frames;
  } modes[] = {{"stable", 1024}, {"balanced", 768}, {"low_latency", 512}, {"ultra_low_latency", 256}};
  for (const auto& m : modes) {
    EXPECT_EQ(call("set_buffer_mode", std::string("{\"mode\":\"") + m.mode + "\"}"), ok("null"));
    EXPECT_EQ(engine.buffer_frames->load(), m.frames) << m.mode;
  }
}

TEST_F(CommandInterface, AKeyGivenTwiceCountsWithItsLastValue) {
  // With a key given twice, only the last value is read. The unknown "Balanced" is never checked,
  // and 1024 frames are stored.
  EXPECT_EQ(call("set_buffer_mode", R"({"mode":"Balanced","mode":"stable"})"), ok("null"));
  EXPECT_EQ(engine.buffer_frames->load(), 1024U);
}

TEST_F(CommandInterface, UnknownBufferModeIsRejectedAndChangesNothing) {
  for (const char* mode : {"Balanced", "stable ", "", "ultra"}) {
    EXPECT_EQ(call("set_buffer_mode", std::string("{\"mode\":\"") + mode + "\"}"),
              error(std::string("Unknown mode: ") + mode));
    // Matching is exact in case and spacing. Every rejection leaves the fresh engine's 768 frames
    // in place.
    EXPECT_EQ(engine.buffer_frames->load(), 768U);
  }
}

TEST_F(CommandInterface, MissingOrMistypedArgumentsAreRejectedBeforeTheBody) {
  const std::string missing_mode =
      "invalid args `mode` for command `set_buffer_mode`: command set_buffer_mode missing "
      "required key mode";
  // A missing key, a key that differs only in case, and a "null" argument text all give the same
  // missing-key text.
  EXPECT_EQ(call("set_buffer_mode", "{}"), error(missing_mode));
  EXPECT_EQ(call("set_buffer_mode", "{\"Mode\":\"stable\"}"), error(missing_mode));
  EXPECT_EQ(call("set_buffer_mode", "null"), error(missing_mode));

  for (const char* args : {R"({"volume":"1"})", R"({"volume":true})", R"({"volume":null})",
                           R"({"volume":[1]})"}) {
    const Reply reply = call("set_volume", args);
    EXPECT_FALSE(reply.ok) << args;
    // Only the prefix naming the key and command is checked. The reason after it is not.
    EXPECT_EQ(reply.body.rfind("invalid args `volume` for command `set_volume`: ", 0), 0U)
        << reply.body;
  }
  for (const char* args : {R"({"stereo":1})", R"({"stereo":"true"})"}) {
    const Reply reply = call("set_channel_mode", args);
    EXPECT_EQ(reply.body.rfind("invalid args `stereo` for command `set_channel_mode`: ", 0), 0U)
        << reply.body;
  }
  // No rejected call reached a command body. set_channel_mode would have bumped the generation,
  // and set_volume would have changed the 0.8 volume.
  EXPECT_EQ(engine.counters->generation.load(), 0U);
  EXPECT_EQ(ruvane::load_f32(engine.volume), 0.8F);
}

TEST_F(CommandInterface, ArgumentsAreReadInOrderAndTheFirstFailureRejects) {
  const auto invalid = [](const std::string& key, const std::string& command, const std::string& reason) {
    return "invalid args `" + key + "` for command `" + command + "`: " + reason;
  };
  const auto missing = [&](const std::string& key, const std::string& command) {
    return invalid(key, command, "command " + command + " missing required key " + key);
  };
  const struct {
    const char* args;
    std::string rejection;
  } cases[] = {
      {R"({"peerIp":"127.0.0.1:9"})", missing("listenPort", "connect_peer")},
      {R"({"peer_ip":"127.0.0.1:9","listenPort":1})", missing("peerIp", "connect_peer")},
      {R"({"listenPort":"x"})", missing("peerIp", "connect_peer")},
      {R"({"peerIp":"127.0.0.1:9","listenPort":70000})",
       invalid("listenPort", "connect_peer", "invalid value: integer `70000`, expected u16")},
      {R"({"peerIp":"127.0.0.1:9","listenPort":65536})",
       invalid("listenPort", "connect_peer", "invalid value: integer `65536`, expected u16")},
      {R"({"peerIp":"127.0.0.1:9","listenPort":-1})",
       invalid("listenPort", "connect_peer", "invalid value: integer `-1`, expected u16")},
      {R"({"peerIp":"127.0.0.1:9","listenPort":3.5})",
       invalid("listenPort", "connect_peer", "invalid type: floating point `3.5`, expected u16")},
      {R"({"peerIp":"127.0.0.1:9","listenPort":3.0})",
       invalid("listenPort", "connect_peer", "invalid type: floating point `3.0`, expected u16")},
      {R"({"peerIp":"127.0.0.1:9","listenPort":1e3})",
       invalid("listenPort", "connect_peer", "invalid type: floating point `1000.0`, expected u16")},
      {R"({"peerIp":"127.0.0.1:9","listenPort":-0})",
       invalid("listenPort", "connect_peer", "invalid type: floating point `-0.0`, expected u16")},
      {R"({"peerIp":"127.0.0.1:9","listenPort":18446744073709551616})",
       invalid("listenPort", "connect_peer", "invalid type: floating point `18446744073709552000.0`, expected u16")},
      {R"({"peerIp":"127.0.0.1:9","listenPort":"1"})",
       invalid("listenPort", "connect_peer", R"(invalid type: string "1", expected u16)")},
      {R"({"peerIp":5,"listenPort":1})", invalid("peerIp", "connect_peer", "invalid type: integer `5`, expected a string")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("connect_peer", c.args), error(c.rejection)) << c.args;
  }
  // None of the rejected calls started networking.
  EXPECT_FALSE(static_cast<bool>(*engine.net_running.lock()));
}

TEST_F(CommandInterface, VolumeIsAnyNumberClamped) {
  const struct {
    const char* args;
    float stored;
  } cases[] = {{R"({"volume":1})", 1.0F},     {R"({"volume":1.5})", 1.0F},
               {R"({"volume":-0.25})", 0.0F}, {R"({"volume":0.5})", 0.5F},
               {R"({"volume":3.5e39})", 1.0F}, {R"({"volume":2e-3})", 0.002F}};
  for (const auto& c : cases) {
    EXPECT_EQ(call("set_volume", c.args), ok("null")) << c.args;
    EXPECT_EQ(ruvane::load_f32(engine.volume), c.stored) << c.args;
  }
}

TEST_F(CommandInterface, ChannelModeBumpsTheGenerationEveryTime) {
  // The generation is bumped on every call, even when the mode is unchanged, and it wraps. From
  // 0xFFFFFFFF one call gives 0 and the next gives 1.
  engine.counters->generation.store(0xFFFFFFFFU);
  EXPECT_EQ(call("set_channel_mode", R"({"stereo":true})"), ok("null"));
  EXPECT_EQ(engine.channels->load(), 2U);
  EXPECT_EQ(engine.counters->generation.load(), 0U);
  EXPECT_EQ(call("set_channel_mode", R"({"stereo":true})"), ok("null"));
  EXPECT_EQ(engine.counters->generation.load(), 1U);
  EXPECT_EQ(call("set_channel_mode", R"({"stereo":false})"), ok("null"));
  EXPECT_EQ(engine.channels->load(), 1U);
}

// An absent, null, empty or all-whitespace driver clears the preference. Whitespace here includes
// tab, U+3000 and U+00A0. Any other text is stored exactly, surrounding spaces included.
TEST_F(CommandInterface, AsioDriverChoice) {
  const struct {
    const char* args;
    std::optional<std::string> stored;
  } cases[] = {
      {R"({})", std::nullopt},
      {R"({"driver":null})", std::nullopt},
      {R"({"driver":""})", std::nullopt},
      {R"({"driver":"   "})", std::nullopt},
      {"{\"driver\":\"\\t\\u3000\\u00a0\"}", std::nullopt},
      {R"({"driver":" Studio USB ASIO "})", " Studio USB ASIO "},
      {R"({"driver":"ASIO4ALL"})", "ASIO4ALL"},
  };
  for (const auto& c : cases) {
    // Each case starts from a stored preference, so a clear shows up as nullopt.
    engine.preferred_driver.exchange("earlier");
    EXPECT_EQ(call("set_asio_driver", c.args), ok("null")) << c.args;
    EXPECT_EQ(engine.preferred_driver.copy(), c.stored) << c.args;
  }
  engine.preferred_driver.exchange("kept");
  // A driver of the wrong type is rejected before the body runs, and the previous preference is
  // kept.
  const Reply reply = call("set_asio_driver", R"({"driver":5})");
  EXPECT_EQ(reply.body.rfind("invalid args `driver` for command `set_asio_driver`: ", 0), 0U);
  EXPECT_EQ(engine.preferred_driver.copy(), "kept");
}

TEST_F(CommandInterface, MetersAreZeroWhileStopped) {
  engine.buffer_size.store(256);
  ruvane::store_f32(engine.peak, 0.5F);
  // While the engine is not running, get_meters reports zeros whatever peak and buffer_size hold.
  EXPECT_EQ(call("get_meters"), ok(R"({"peak":0.0,"buffer_size":0,"latency_ms":0.0})"));
}

// latency_ms is twice the buffer time: 2 × 256 / 48000 × 1000 = 10.67 ms, and 2 × 512 / 44100 ×
// 1000 = 23.22 ms. A sample rate of 0 gives 0.0 rather than a division by zero.
TEST_F(CommandInterface, MetersWhileRunning) {
  engine.running.store(true);
  ruvane::store_f32(engine.peak, 0.25F);
  const struct {
    std::uint32_t frames, rate;
    const char* reply;
  } cases[] = {
      {256, 48000, R"({"peak":0.25,"buffer_size":256,"latency_ms":10.666666666666666})"},
      {128, 48000, R"({"peak":0.25,"buffer_size":128,"latency_ms":5.333333333333333})"},
      {512, 44100, R"({"peak":0.25,"buffer_size":512,"latency_ms":23.219954648526077})"},
      {512, 0, R"({"peak":0.25,"buffer_size":512,"latency_ms":0.0})"},
  };
  for (const auto& c : cases) {
    engine.buffer_size.store(c.frames);
    engine.sample_rate.store(c.rate);
    EXPECT_EQ(call("get_meters"), ok(c.reply));
  }
}

TEST_F(CommandInterface, NetStatusOfAFreshEngine) {
  // A fresh engine reports zero counters, null error fields, a sample rate of 48000 and one
  // channel.
  EXPECT_EQ(call("net_status"),
            ok(R"({"packets_sent":0,"packets_received":0,"send_errors":0,"last_send_error_code":0,)"
               R"("recv_errors":0,"connected":false,"asio_ok":false,"asio_error":null,)"
               R"("recv_alive":false,"recv_error":null,"recv_buf":0,"send_buf":0,"skipped":0,)"
               R"("underruns":0,"underrun_samples":0,"sequence_gaps":0,"late_packets":0,)"
               R"("max_recv_gap_ms":0,"max_send_gap_ms":0,"max_sender_loop_gap_ms":0,)"
               R"("max_send_call_ms":0,"max_rebuffer_ms":0,"max_asio_gap_ms":0,)"
               R"("dropped_samples":0,"sample_rate":48000,"asio_driver":null,)"
               R"("stray_packets":0,"last_stray_src":null,"channels":1})"));
}

TEST_F(CommandInterface, BuildInfoIsSevenLowerCaseHexCharacters) {
  const Reply first = call("build_info");
  ASSERT_TRUE(first.ok);
  // The body must be nine characters. Positions 1 to 7 must be lower-case hex, and position 8 must
  // be the first that is not. The second call must give the same body.
  ASSERT_EQ(first.body.size(), 9U) << first.body;
  EXPECT_EQ(first.body.find_first_not_of("0123456789abcdef", 1), 8U) << first.body;
  EXPECT_EQ(call("build_info"), first);
}

}  // namespace

namespace {

// Both lists are sorted, so table order does not matter. A repeated name would make the lists
// differ in length.
TEST(CommandTable, HoldsTheTwentyTwoCommandsEachOnce) {
  std::vector<std::string> names;
  for (const auto& command : ruvane::app::command_table()) names.emplace_back(command.name);
  std::ranges::sort(names);
  std::vector<std::string> expected{
      "list_audio_devices", "list_asio_drivers",   "set_asio_driver",      "set_buffer_mode",
      "set_channel_mode",   "set_volume",          "start_audio",          "stop_audio",
      "get_meters",         "net_status",          "connect_peer",         "prepare_auto_connect",
      "connect_discovered_peer", "disconnect_peer", "start_latency_test",  "stop_latency_test",
      "latency_test_status", "test_network",       "connect_signaling",    "disconnect_signaling",
      "signaling_status",   "build_info"};
  std::ranges::sort(expected);
  EXPECT_EQ(names, expected);
}

// Calls answered later, from another thread.
class LaterAnswers {
 public:
  // Each responder takes the next slot in call order, so answers are indexed by call, not by when
  // they arrive. slots_ is changed without the lock, and all responders are made before wait().
  Responder responder() {
    const std::size_t slot = slots_++;
    return Responder([this, slot](Reply r) {
      std::lock_guard lock(mutex_);
      // Answers can arrive out of order. The vector grows to the highest slot seen, and earlier
      // slots stay empty until answered.
      answers_.resize(std::max(answers_.size(), slot + 1));
      answers_[slot] = std::move(r);
      changed_.notify_all();
    });
  }
  // The answers in call order, once every call has one (or after a minute).
  std::vector<std::optional<Reply>> wait() {
    std::unique_lock lock(mutex_);
    // After a minute wait() gives up and returns what arrived. The tests then check its size and
    // which slots are filled.
    changed_.wait_for(lock, std::chrono::minutes(1), [this] {
      return answers_.size() == slots_ && std::ranges::all_of(answers_, [](const auto& a) { return a.has_value(); });
    });
    return answers_;
  }

 private:
  std::size_t slots_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::optional<Reply>> answers_;
};

TEST(TestNetwork, TwoCallsAtOnceAreAnsweredIndependently) {
  ruvane::net_audio::testing::Coturn coturn;
  CommandContext context;
  // All three server settings point at the same coturn server.
  context.stun_settings = {coturn.setting(), coturn.setting(), coturn.setting()};
  LaterAnswers later;
  EXPECT_TRUE(ruvane::app::invoke_dispatch(context, "test_network", "{}", later.responder()));
  EXPECT_TRUE(ruvane::app::invoke_dispatch(context, "test_network", "{}", later.responder()));

  const auto answers = later.wait();
  ASSERT_EQ(answers.size(), 2U);
  std::vector<std::string> local_ports;
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer.has_value());
    ASSERT_TRUE(answer->ok) << answer->body;
    const auto reply = ruvane::json::parse(answer->body);
    ASSERT_TRUE(reply) << answer->body;
    EXPECT_EQ(*reply->find("public_ip")->as_string(), "127.0.0.1") << answer->body;
    EXPECT_EQ(*reply->find("server_used")->as_string(), coturn.setting());
    // Ports are compared as the JSON number text.
    EXPECT_EQ(reply->find("public_port")->as_number()->text(), reply->find("local_port")->as_number()->text());
    local_ports.push_back(reply->find("local_port")->as_number()->text());
  }
  // Each call queried from a socket of its own.
  EXPECT_NE(local_ports[0], local_ports[1]);
}

// invoke_dispatch accepts every connect_signaling call, and the rejection comes later through the
// responder. Keys are read in a fixed order: signalUrl, then bandId (before memberId), and the
// five texts before localEndpoints. "local_endpoints" does not count as localEndpoints, and
// localEndpoints must be a list of strings.
TEST(ConnectSignalingArguments, ReadInOrderByTheTask) {
  const auto invalid = [](const std::string& key, const std::string& reason) {
    return "invalid args `" + key + "` for command `connect_signaling`: " + reason;
  };
  const auto missing = [&](const std::string& key) {
    return invalid(key, "command connect_signaling missing required key " + key);
  };
  const std::string five_texts =
      R"("signalUrl":"ws://127.0.0.1:9","bandId":"b","memberId":"m","displayName":"d","publicEndpoint":"1.2.3.4:5")";
  const struct {
    std::string args;
    std::string rejection;
  } cases[] = {
      {"{}", missing("signalUrl")},
      {R"({"signalUrl":"ws://x"})", missing("bandId")},
      {R"({"signalUrl":"ws://x","memberId":"m"})", missing("bandId")},
      {"{" + five_texts + "}", missing("localEndpoints")},
      {"{" + five_texts + R"(,"local_endpoints":[]})", missing("localEndpoints")},
      {"{" + five_texts + R"(,"localEndpoints":"1.2.3.4:5"})",
       invalid("localEndpoints", R"(invalid type: string "1.2.3.4:5", expected a sequence)")},
      {"{" + five_texts + R"(,"localEndpoints":["1.2.3.4:5",7]})",
       invalid("localEndpoints", "invalid type: integer `7`, expected a string")},
      {R"({"signalUrl":null,"bandId":"b"})", invalid("signalUrl", "invalid type: null, expected a string")},
  };
  CommandContext context;
  LaterAnswers later;
  for (const auto& c : cases) {
    EXPECT_TRUE(ruvane::app::invoke_dispatch(context, "connect_signaling", c.args, later.responder()));
  }
  const auto answers = later.wait();
  ASSERT_EQ(answers.size(), std::size(cases));
  for (std::size_t i = 0; i < answers.size(); ++i) {
    // Comparing slot by slot matches each rejection with the call that caused it.
    EXPECT_EQ(answers[i], (Reply{false, cases[i].rejection})) << cases[i].args;
  }
}

TEST(TestNetwork, AFailedCheckRejectsWithItsText) {
  CommandContext context;
  // Names under .invalid never resolve, so discovery fails on server 1 and its text is the
  // rejection.
  context.stun_settings = {"name.invalid:3478", "name.invalid:3478", "name.invalid:3478"};
  LaterAnswers later;
  EXPECT_TRUE(ruvane::app::invoke_dispatch(context, "test_network", "{}", later.responder()));
  const auto answers = later.wait();
  ASSERT_EQ(answers.size(), 1U);
  EXPECT_EQ(answers[0], (Reply{false, "Cannot resolve STUN server 1"}));
}

}  // namespace
