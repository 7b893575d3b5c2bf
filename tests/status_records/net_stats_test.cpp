/*
 * Tests that net_status gathers an AudioEngineState's counters, buffer figures and texts into one
 * NetStats record, and that to_json writes it with a fixed key order. The tests set engine fields
 * directly and compare the whole JSON text, so any change to key names, order or null handling
 * shows up as a string mismatch. The derived flags connected and asio_ok are checked against the
 * inputs that decide them.
 */
#include "audio_engine/net_stats.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "audio_engine/audio_engine_state.hpp"
#include "audio_engine/audio_settings.hpp"

namespace ruvane::audio_engine {
namespace {

// Expected output for a default-constructed engine: every counter zero, every optional text null,
// a sample rate of 48000 and one channel.
constexpr const char* fresh_engine_json =
    R"({"packets_sent":0,"packets_received":0,"send_errors":0,"last_send_error_code":0,)"
    R"("recv_errors":0,"connected":false,"asio_ok":false,"asio_error":null,"recv_alive":false,)"
    R"("recv_error":null,"recv_buf":0,"send_buf":0,"skipped":0,"underruns":0,"underrun_samples":0,)"
    R"("sequence_gaps":0,"late_packets":0,"max_recv_gap_ms":0,"max_send_gap_ms":0,)"
    R"("max_sender_loop_gap_ms":0,"max_send_call_ms":0,"max_rebuffer_ms":0,"max_asio_gap_ms":0,)"
    R"("dropped_samples":0,"sample_rate":48000,"asio_driver":null,"stray_packets":0,)"
    R"("last_stray_src":null,"channels":1})";

TEST(NetStatus, FreshEngine) {
  AudioEngineState engine;
  EXPECT_EQ(to_json(net_status(engine)), fresh_engine_json);
}

// Each source gets a distinct value counting up from 101. A field read from the wrong source, or
// written under the wrong key, then shows as a number out of sequence.
TEST(NetStatus, EverySourceLandsInItsOwnKey) {
  AudioEngineState engine;
  NetCounters& c = *engine.counters;
  std::uint32_t v = 100;
  for (auto* word : {&c.packets_sent, &c.packets_received, &c.send_errors, &c.last_send_error_code,
                     &c.recv_errors}) {
    word->store(++v);
  }
  for (auto* word : {&engine.recv_buf, &engine.send_buf, &engine.skipped}) word->store(++v);
  for (auto* word : {&c.underruns, &c.underrun_samples, &c.sequence_gaps, &c.late_packets,
                     &c.max_recv_gap_ms, &c.max_send_gap_ms, &c.max_sender_loop_gap_ms,
                     &c.max_send_call_ms, &c.max_rebuffer_ms, &c.max_asio_gap_ms, &c.dropped_samples}) {
    word->store(++v);
  }
  engine.sample_rate.store(++v);
  c.stray_packets.store(++v);
  // 4294967295 is the largest std::uint32_t.
  engine.channels->store(4294967295U);  // as stored, not clamped
  c.recv_alive.store(true);
  // A non-zero buffer size with no ASIO error is what makes asio_ok true in the expected text.
  engine.buffer_size.store(256);
  *engine.net_running.lock() = std::make_shared<std::atomic<bool>>(false);  // presence, not value
  *engine.driver_in_use->lock() = "Virtual Test Driver";
  *c.last_stray_src.lock() = "10.0.0.9:4000";
  *c.recv_error.lock() = "";

  // connected comes out true because net_running holds a pointer, although the flag behind it is
  // false. recv_error set to an empty text is written as "" rather than null.
  EXPECT_EQ(to_json(net_status(engine)),
            R"({"packets_sent":101,"packets_received":102,"send_errors":103,"last_send_error_code":104,)"
            R"("recv_errors":105,"connected":true,"asio_ok":true,"asio_error":null,"recv_alive":true,)"
            R"("recv_error":"","recv_buf":106,"send_buf":107,"skipped":108,"underruns":109,)"
            R"("underrun_samples":110,"sequence_gaps":111,"late_packets":112,"max_recv_gap_ms":113,)"
            R"("max_send_gap_ms":114,"max_sender_loop_gap_ms":115,"max_send_call_ms":116,)"
            R"("max_rebuffer_ms":117,"max_asio_gap_ms":118,"dropped_samples":119,"sample_rate":120,)"
            R"("asio_driver":"Virtual Test Driver","stray_packets":121,"last_stray_src":"10.0.0.9:4000",)"
            R"("channels":4294967295})");
  EXPECT_EQ(c.packets_sent.load(), 101U);  // reading resets nothing
}

// asio_ok is true only when asio_error holds no value and buffer_size is non-zero. The error text
// is passed through unchanged in every case.
TEST(NetStatus, AsioOkNeedsNoErrorAndABufferSize) {
  struct Case {
    std::optional<std::string> error;
    std::uint32_t buffer_size;
    bool ok;
  };
  const Case cases[] = {
      {std::nullopt, 0, false},
      {std::nullopt, 256, true},
      {"ASIO start: HardwareMalfunction", 256, false},
      {"", 256, false},  // an empty text is still an error text
  };
  // A fresh engine for each case, so no case inherits state from an earlier one.
  for (const auto& c : cases) {
    AudioEngineState engine;
    *engine.asio_error.lock() = c.error;
    engine.buffer_size.store(c.buffer_size);
    const NetStats s = net_status(engine);
    EXPECT_EQ(s.asio_ok, c.ok);
    EXPECT_EQ(s.asio_error, c.error);
  }
}

// set_channel_mode with true gives 2 channels and false gives 1, and switching back shows in the
// next net_status.
TEST(NetStatus, ChannelsAfterStereo) {
  AudioEngineState engine;
  set_channel_mode(engine, true);
  EXPECT_EQ(net_status(engine).channels, 2U);
  set_channel_mode(engine, false);
  EXPECT_EQ(net_status(engine).channels, 1U);
}

TEST(NetStatus, TextsAreEscapedAndEmptyIsNotNull) {
  AudioEngineState engine;
  *engine.asio_error.lock() = "No ASIO driver could start.\n'a \"b\"': c\\d\x01";
  *engine.driver_in_use->lock() = "";
  const std::string json = to_json(net_status(engine));
  EXPECT_NE(json.find(R"("asio_error":"No ASIO driver could start.\n'a \"b\"': c\\d\u0001")"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("asio_driver":"")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("last_stray_src":null)"), std::string::npos) << json;
}

}  // namespace
}  // namespace ruvane::audio_engine
