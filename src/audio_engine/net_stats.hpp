#pragma once
// NetStats: the snapshot of the peer stream that `net_status` replies with,
// and its JSON form.

#include <cstdint>
#include <optional>
#include <string>

#include "json/writer.hpp"

namespace ruvane::audio_engine {

struct AudioEngineState;

// Fields in JSON order. Owns copies of its texts; shares nothing with the
// engine once built.
struct NetStats {
  std::uint32_t packets_sent = 0;
  std::uint32_t packets_received = 0;
  std::uint32_t send_errors = 0;
  std::uint32_t last_send_error_code = 0;
  std::uint32_t recv_errors = 0;
  bool connected = false;
  bool asio_ok = false;
  std::optional<std::string> asio_error;
  bool recv_alive = false;
  std::optional<std::string> recv_error;
  std::uint32_t recv_buf = 0;
  std::uint32_t send_buf = 0;
  std::uint32_t skipped = 0;
  std::uint32_t underruns = 0;
  std::uint32_t underrun_samples = 0;
  std::uint32_t sequence_gaps = 0;
  std::uint32_t late_packets = 0;
  std::uint32_t max_recv_gap_ms = 0;
  std::uint32_t max_send_gap_ms = 0;
  std::uint32_t max_sender_loop_gap_ms = 0;
  std::uint32_t max_send_call_ms = 0;
  std::uint32_t max_rebuffer_ms = 0;
  std::uint32_t max_asio_gap_ms = 0;
  std::uint32_t dropped_samples = 0;
  std::uint32_t sample_rate = 0;
  std::optional<std::string> asio_driver;
  std::uint32_t stray_packets = 0;
  std::optional<std::string> last_stray_src;
  std::uint32_t channels = 0;

  friend bool operator==(const NetStats&, const NetStats&) = default;
};

// Takes the snapshot. Each counter is one plain atomic load, so the record
// is no consistent cut across counters; nothing is reset. Holds at most two
// locks at once: driver_in_use, then inside it NetCounters::last_stray_src.
// Command thread (alongside the audio and network threads); not real-time
// safe; never fails.
NetStats net_status(AudioEngineState& engine);

void write_json(json::Writer& out, const NetStats& stats);
std::string to_json(const NetStats& stats);

}  // namespace ruvane::audio_engine
