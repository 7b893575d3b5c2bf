#include "net_audio/sender.hpp"

#include <array>
#include <chrono>
#include <system_error>

#include "common/shared_words.hpp"
#include "log/log.hpp"
#include "net_audio/datagram.hpp"
#include "net_audio/net_thread.hpp"
#include "net_audio/stream_shared.hpp"
#include "net_audio/voice_qos.hpp"

namespace ruvane::net_audio {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto idle_sleep = std::chrono::microseconds(200);
constexpr auto target = log::targets::net_audio;

// The next packet number. 0xFFFFFFFF is the control marker, so an audio
// packet never carries it: the count goes from 0xFFFFFFFE straight to 0
// (after about 66 days of streaming; the receiver sees one gap).
std::uint32_t next_sequence(std::uint32_t sequence) noexcept {
  ++sequence;
  return sequence == control_marker ? 0 : sequence;
}

// Sends one queued control packet if a repeat is left, taking the repeat
// with a compare-and-swap so that a value another thread zeroes first ends
// the attempt.
void send_queued_control(SenderContext& ctx, SendBuffer& packet) {
  auto& repeats = ctx.latency->control_repeats;
  std::uint32_t left = repeats.load(std::memory_order_relaxed);
  while (left > 0 && !repeats.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
  }
  if (left == 0) return;

  const auto code = static_cast<std::uint8_t>(ctx.latency->control_code.load(std::memory_order_relaxed));
  const std::size_t length = write_control_packet(packet, code);
  const SocketAddressV4 peer = read_peer(*ctx.peer);
  if (auto sent = ctx.socket.send_to(std::span(packet.data(), length), peer); !sent) {
    log::warn(target, "Could not send latency test control packet", {{"error", sent.error().to_string()}});
  }
}

// A request to leave test mode still queued when the session ends goes out
// before the sender stops: stop_latency_test followed at once by
// disconnect_peer must still reach the bandmate, or its audio stays in test
// mode until its responder times out. Other codes stay queued for the next
// session. Sender thread, after its loop.
// The loop's last read of the session's flag was an acquire: the request
// that was queued before the flag was cleared is seen here.
void send_pending_leave_request(SenderContext& ctx, SendBuffer& packet) {
  while (ctx.latency->control_code.load(std::memory_order_relaxed) == control_code::leave_test_mode &&
         ctx.latency->control_repeats.load(std::memory_order_relaxed) > 0) {
    send_queued_control(ctx, packet);
  }
}

// The thread's work from its set-up to the end of the session; the QoS
// flow lives outside it, so it is released however this ends.
void run_sender(SenderContext& ctx, VoiceQosFlow& flow) {
  raise_net_thread_priority();
  (void)ctx.socket.set_blocking();  // a failure is ignored

  audio_engine::NetCounters& counters = *ctx.counters;
  const SocketAddressV4 first_peer = read_peer(*ctx.peer);
  log::info(target, "Network sender started", {{"peer_addr", first_peer.to_string()}});

  std::array<float, max_samples_per_packet> samples{};
  SendBuffer packet{};
  std::uint32_t sequence = 0;
  std::uint32_t seen_generation = counters.generation.load(std::memory_order_relaxed);
  OptionalInstant last_pass;
  OptionalInstant last_success;
  enable_voice_qos(flow, ctx.socket, first_peer);

  // Acquire: what was queued before the flag was cleared is seen after the loop.
  while (ctx.net_running->load(std::memory_order_acquire)) {
    const auto now = Clock::now();
    const OptionalInstant previous_pass = last_pass;
    last_pass = now;

    // Acquire: a new generation comes with the new peer address (retarget_peer).
    const std::uint32_t generation = counters.generation.load(std::memory_order_acquire);
    if (generation != seen_generation) {
      seen_generation = generation;
      last_success.reset();
    } else if (previous_pass) {
      raise_max(counters.max_sender_loop_gap_ms, saturated_millis(now - *previous_pass));
    }

    send_queued_control(ctx, packet);

    const std::uint32_t channels = clamped_channels(*ctx.channels);
    const auto popped = static_cast<std::size_t>(
        ctx.capture.pop(std::span(samples.data(), max_frames_per_packet * channels)));
    if (popped == 0) {
      std::this_thread::sleep_for(idle_sleep);
      continue;
    }
    const std::span<const float> block(samples.data(), popped);
    const std::size_t length = write_audio_packet(packet, sequence, static_cast<std::uint8_t>(channels), block);

    const SocketAddressV4 peer = read_peer(*ctx.peer);
    enable_voice_qos(flow, ctx.socket, peer);

    const auto t0 = Clock::now();
    const auto sent = ctx.socket.send_to(std::span(packet.data(), length), peer);
    const auto t1 = Clock::now();
    raise_max(counters.max_send_call_ms, saturated_millis(t1 - t0));

    if (!sent) {
      counters.send_errors.fetch_add(1, std::memory_order_relaxed);
      counters.last_send_error_code.store(static_cast<std::uint32_t>(sent.error().code), std::memory_order_relaxed);
      if (on_packet_log_rhythm(sequence)) {
        log::info(target, "Send FAILED",
                  {{"seq", sequence}, {"error", sent.error().to_string()}, {"peer_addr", peer.to_string()}});
      }
      sequence = next_sequence(sequence);
      continue;
    }

    if (last_success) raise_max(counters.max_send_gap_ms, saturated_millis(t1 - *last_success));
    counters.packets_sent.fetch_add(1, std::memory_order_relaxed);
    if (on_packet_log_rhythm(sequence)) {
      log::info(target, "Sent audio",
                {{"seq", sequence},
                 {"read", static_cast<std::uint64_t>(popped)},
                 {"bytes_sent", static_cast<std::uint64_t>(*sent)},
                 {"peak", static_cast<double>(peak_of(block))},
                 {"peer_addr", peer.to_string()}});
    }
    sequence = next_sequence(sequence);
    last_success = t1;
  }
  send_pending_leave_request(ctx, packet);
}

}  // namespace

std::thread spawn_sender(SenderContext context) {
  try {
    return std::thread(net_sender_loop, std::move(context));
  } catch (const std::system_error&) {
    fatal_failure("Failed to spawn sender thread");
  }
}

void net_sender_loop(SenderContext ctx) {
  constexpr const char* thread_name = "ruvane-net-send";
  name_current_thread(thread_name);
  VoiceQosFlow flow;
  run_contained(thread_name, target, [&] { run_sender(ctx, flow); });

  close_voice_qos(flow);
  ctx.socket.close();
  // The ring goes home before the last log line: when logging itself is what
  // failed, that line fails too, and it must cost neither the ring nor the
  // process.
  if (ctx.home != nullptr) {
    auto slot = ctx.home->lock();
    if (!slot->has_value()) slot->emplace(std::move(ctx.capture));
  }
  run_contained(thread_name, target, [] { log::info(target, "Network sender stopped"); });
}

}  // namespace ruvane::net_audio
