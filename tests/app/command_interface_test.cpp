// The command interface in-process: name matching, argument reading and the
// settings commands' effect on the engine.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/command_context.hpp"
#include "app/invoke_dispatch.hpp"
#include "audio_engine/audio_engine_state.hpp"
#include "common/shared_words.hpp"

namespace ruvane::app {
// Shows a reply readably in failure messages.
void PrintTo(const Reply& r, std::ostream* os) { *os << (r.ok ? "ok " : "error ") << r.body; }
}  // namespace ruvane::app

namespace {

using ruvane::app::CommandContext;
using ruvane::app::Reply;
using ruvane::app::Responder;

class CommandInterface : public ::testing::Test {
 protected:
  // Runs one call and returns its answer; fails the test if none came.
  Reply call(const std::string& name, const std::string& args = "{}") {
    std::optional<Reply> answer;
    Responder responder([&answer](Reply r) { answer = std::move(r); });
    ruvane::app::dispatch_or_reject(context, name, args, responder);
    EXPECT_TRUE(answer.has_value()) << name;
    return answer.value_or(Reply{});
  }
  Reply ok(const std::string& body) { return {true, body}; }
  Reply error(const std::string& text) { return {false, text}; }

  ruvane::audio_engine::AudioEngineState engine;
  CommandContext context{&engine};
};


TEST_F(CommandInterface, NamesMatchExactly) {
  for (const char* name : {"Net_status", "NET_STATUS", "net_status ", " net_status", "net_",
                           "net_statuss", "", "invoke"}) {
    EXPECT_EQ(call(name), error("Command " + std::string(name) + " not found"));
  }
  EXPECT_TRUE(call("net_status").ok);
}

TEST_F(CommandInterface, UnknownNameIsNotHandled) {
  Responder responder([](Reply) { FAIL() << "must not answer"; });
  EXPECT_FALSE(ruvane::app::invoke_dispatch(context, "Net_status", "{}", responder));
  EXPECT_FALSE(responder.answered());
}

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
  EXPECT_EQ(call("set_buffer_mode", R"({"mode":"Balanced","mode":"stable"})"), ok("null"));
  EXPECT_EQ(engine.buffer_frames->load(), 1024U);
}

TEST_F(CommandInterface, UnknownBufferModeIsRejectedAndChangesNothing) {
  for (const char* mode : {"Balanced", "stable ", "", "ultra"}) {
    EXPECT_EQ(call("set_buffer_mode", std::string("{\"mode\":\"") + mode + "\"}"),
              error(std::string("Unknown mode: ") + mode));
    EXPECT_EQ(engine.buffer_frames->load(), 768U);
  }
}

TEST_F(CommandInterface, MissingOrMistypedArgumentsAreRejectedBeforeTheBody) {
  const std::string missing_mode =
      "invalid args `mode` for command `set_buffer_mode`: command set_buffer_mode missing "
      "required key mode";
  EXPECT_EQ(call("set_buffer_mode", "{}"), error(missing_mode));
  EXPECT_EQ(call("set_buffer_mode", "{\"Mode\":\"stable\"}"), error(missing_mode));
  EXPECT_EQ(call("set_buffer_mode", "null"), error(missing_mode));

  for (const char* args : {R"({"volume":"1"})", R"({"volume":true})", R"({"volume":null})",
                           R"({"volume":[1]})"}) {
    const Reply reply = call("set_volume", args);
    EXPECT_FALSE(reply.ok) << args;
    EXPECT_EQ(reply.body.rfind("invalid args `volume` for command `set_volume`: ", 0), 0U)
        << reply.body;
  }
  for (const char* args : {R"({"stereo":1})", R"({"stereo":"true"})"}) {
    const Reply reply = call("set_channel_mode", args);
    EXPECT_EQ(reply.body.rfind("invalid args `stereo` for command `set_channel_mode`: ", 0), 0U)
        << reply.body;
  }
  EXPECT_EQ(engine.counters->generation.load(), 0U);
  EXPECT_EQ(ruvane::load_f32(engine.volume), 0.8F);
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
  engine.counters->generation.store(0xFFFFFFFFU);
  EXPECT_EQ(call("set_channel_mode", R"({"stereo":true})"), ok("null"));
  EXPECT_EQ(engine.channels->load(), 2U);
  EXPECT_EQ(engine.counters->generation.load(), 0U);
  EXPECT_EQ(call("set_channel_mode", R"({"stereo":true})"), ok("null"));
  EXPECT_EQ(engine.counters->generation.load(), 1U);
  EXPECT_EQ(call("set_channel_mode", R"({"stereo":false})"), ok("null"));
  EXPECT_EQ(engine.channels->load(), 1U);
}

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
    engine.preferred_driver.exchange("earlier");
    EXPECT_EQ(call("set_asio_driver", c.args), ok("null")) << c.args;
    EXPECT_EQ(engine.preferred_driver.copy(), c.stored) << c.args;
  }
  engine.preferred_driver.exchange("kept");
  const Reply reply = call("set_asio_driver", R"({"driver":5})");
  EXPECT_EQ(reply.body.rfind("invalid args `driver` for command `set_asio_driver`: ", 0), 0U);
  EXPECT_EQ(engine.preferred_driver.copy(), "kept");
}

TEST_F(CommandInterface, MetersAreZeroWhileStopped) {
  engine.buffer_size.store(256);
  ruvane::store_f32(engine.peak, 0.5F);
  EXPECT_EQ(call("get_meters"), ok(R"({"peak":0.0,"buffer_size":0,"latency_ms":0.0})"));
}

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
  ASSERT_EQ(first.body.size(), 9U) << first.body;
  EXPECT_EQ(first.body.find_first_not_of("0123456789abcdef", 1), 8U) << first.body;
  EXPECT_EQ(call("build_info"), first);
}

}  // namespace
