/*
 * Copies the engine's stream counters, error texts and audio settings into a NetStats value, then
 * writes it as JSON. net_status reads the counters with relaxed loads and takes locks only to copy
 * the text fields. The two locks held together are taken in one fixed order. write_json emits the
 * fields in struct order, and to_json wraps it into a string.
 */
#include "audio_engine/net_stats.hpp"

#include "audio_engine/audio_engine_state.hpp"

namespace ruvane::audio_engine {
namespace {

// Relaxed order is enough here because each counter is read on its own and no other read depends
// on it.
std::uint32_t load(const std::atomic<std::uint32_t>& word) {
  return word.load(std::memory_order_relaxed);
}

}  // namespace

NetStats net_status(AudioEngineState& engine) {
  NetCounters& counters = *engine.counters;
  NetStats s;

  // The guard is a temporary, so the net_running lock is released at the end of this statement.
  s.connected = static_cast<bool>(*engine.net_running.lock());
  s.asio_error = engine.asio_error.copy();
  s.recv_error = counters.recv_error.copy();

  s.packets_sent = load(counters.packets_sent);
  s.packets_received = load(counters.packets_received);
  s.send_errors = load(counters.send_errors);
  s.last_send_error_code = load(counters.last_send_error_code);
  s.recv_errors = load(counters.recv_errors);

  // A stalled or failed driver keeps its error text, so the status reads false even when a buffer
  // size was recorded; a zero buffer size also means false, for example before any driver has
  // opened.
  s.asio_ok = !s.asio_error.has_value() && load(engine.buffer_size) != 0;

  // recv_alive is a bool word, so it is loaded directly rather than through the uint32 helper.
  s.recv_alive = counters.recv_alive.load(std::memory_order_relaxed);
  s.recv_buf = load(engine.recv_buf);
  s.send_buf = load(engine.send_buf);
  s.skipped = load(engine.skipped);
  s.underruns = load(counters.underruns);
  s.underrun_samples = load(counters.underrun_samples);
  s.sequence_gaps = load(counters.sequence_gaps);
  s.late_packets = load(counters.late_packets);
  s.max_recv_gap_ms = load(counters.max_recv_gap_ms);
  s.max_send_gap_ms = load(counters.max_send_gap_ms);
  s.max_sender_loop_gap_ms = load(counters.max_sender_loop_gap_ms);
  s.max_send_call_ms = load(counters.max_send_call_ms);
  s.max_rebuffer_ms = load(counters.max_rebuffer_ms);
  s.max_asio_gap_ms = load(counters.max_asio_gap_ms);
  s.dropped_samples = load(counters.dropped_samples);
  s.sample_rate = load(engine.sample_rate);

  {
    // Lock order: driver_in_use, then last_stray_src; released in reverse
    // (destruction order of the two guards).
    const auto driver = engine.driver_in_use->lock();
    s.asio_driver = *driver;
    s.stray_packets = load(counters.stray_packets);
    // This second lock is taken while driver_in_use is still held; any other code that holds both
    // must take them in the same order.
    const auto stray_src = counters.last_stray_src.lock();
    s.last_stray_src = *stray_src;
    s.channels = load(*engine.channels);
  }
  return s;
}

// The key order written here is the JSON order clients see, and it mirrors the struct's
// declaration order.
void write_json(json::Writer& out, const NetStats& s) {
  out.begin_object();
  out.key("packets_sent").unsigned_integer(s.packets_sent);
  out.key("packets_received").unsigned_integer(s.packets_received);
  out.key("send_errors").unsigned_integer(s.send_errors);
  out.key("last_send_error_code").unsigned_integer(s.last_send_error_code);
  out.key("recv_errors").unsigned_integer(s.recv_errors);
  out.key("connected").boolean(s.connected);
  out.key("asio_ok").boolean(s.asio_ok);
  out.key("asio_error").optional_string(s.asio_error);
  out.key("recv_alive").boolean(s.recv_alive);
  out.key("recv_error").optional_string(s.recv_error);
  out.key("recv_buf").unsigned_integer(s.recv_buf);
  out.key("send_buf").unsigned_integer(s.send_buf);
  out.key("skipped").unsigned_integer(s.skipped);
  out.key("underruns").unsigned_integer(s.underruns);
  out.key("underrun_samples").unsigned_integer(s.underrun_samples);
  out.key("sequence_gaps").unsigned_integer(s.sequence_gaps);
  out.key("late_packets").unsigned_integer(s.late_packets);
  out.key("max_recv_gap_ms").unsigned_integer(s.max_recv_gap_ms);
  out.key("max_send_gap_ms").unsigned_integer(s.max_send_gap_ms);
  out.key("max_sender_loop_gap_ms").unsigned_integer(s.max_sender_loop_gap_ms);
  out.key("max_send_call_ms").unsigned_integer(s.max_send_call_ms);
  out.key("max_rebuffer_ms").unsigned_integer(s.max_rebuffer_ms);
  out.key("max_asio_gap_ms").unsigned_integer(s.max_asio_gap_ms);
  out.key("dropped_samples").unsigned_integer(s.dropped_samples);
  out.key("sample_rate").unsigned_integer(s.sample_rate);
  out.key("asio_driver").optional_string(s.asio_driver);
  out.key("stray_packets").unsigned_integer(s.stray_packets);
  out.key("last_stray_src").optional_string(s.last_stray_src);
  out.key("channels").unsigned_integer(s.channels);
  out.end_object();
}

// Each call uses a fresh writer, and take() hands over the finished text.
std::string to_json(const NetStats& stats) {
  json::Writer out;
  write_json(out, stats);
  return out.take();
}

}  // namespace ruvane::audio_engine
