/*
 * Runs the receive thread, whose loop waits on the socket with a 10 ms timeout and passes each
 * datagram to a Receiver. Receiver::handle checks the source, gives control codes to the
 * latency-test state, orders audio packets by sequence number, feeds the rate watch, folds
 * channels to the local count and pushes the result into the playback ring. All per-stream state
 * lives in Receiver, and a new counters generation, seen at the top of handle, clears the order
 * check, the gap timing and address learning. When the loop ends, the thread closes its socket,
 * gives the playback producer back to its home slot if that slot is empty, and only then logs.
 */
#include "net_audio/receiver.hpp"

#include <array>
#include <chrono>
#include <mutex>
#include <system_error>

#include "common/shared_words.hpp"
#include "log/log.hpp"
#include "net_audio/datagram.hpp"
#include "net_audio/net_thread.hpp"
#include "net_audio/rate_watch.hpp"
#include "net_audio/sequence_check.hpp"
#include "net_audio/stream_shared.hpp"

namespace ruvane::net_audio {
namespace {

using Clock = std::chrono::steady_clock;
// Bounds each receive call, so the loop checks the run flag at least every 10 ms; a timeout is not
// counted as an error.
constexpr auto read_timeout = std::chrono::milliseconds(10);
// Halving the sum keeps two identical full-scale channels at full scale, not double.
constexpr float stereo_to_mono = 0.5F;
constexpr auto target = log::targets::net_audio;

// Whether the receive error counted before this one (e) falls on the log
// rhythm: the 1st to 5th error, then the 1001st, 2001st, ...
constexpr bool on_error_log_rhythm(std::uint32_t e) noexcept { return e < 5 || e % 1000 == 0; }

// The receiver's state between datagrams.
class Receiver {
 public:
  // The generation is read once here, so the first datagram does not trigger a reset unless
  // retarget_peer ran after construction.
  explicit Receiver(ReceiverContext& ctx)
      : ctx_(ctx),
        counters_(*ctx.counters),
        seen_generation_(counters_.generation.load(std::memory_order_relaxed)) {}

  // One datagram that arrived from `src`.
  void handle(std::span<const std::uint8_t> bytes, const SocketAddressV4& src);
  // Audio packets this thread has accepted.
  std::uint32_t recv_count() const noexcept { return recv_count_; }

 private:
  bool source_accepted(const SocketAddressV4& src);
  void act_on_control(std::optional<std::uint8_t> code);
  std::span<const float> fold(std::size_t n, std::uint8_t packet_channels);
  void watch_rate(Clock::time_point now, std::size_t n, std::uint8_t packet_channels, std::uint32_t lost);

  ReceiverContext& ctx_;
  audio_engine::NetCounters& counters_;
  std::array<float, 512> samples_{};
  // Twice the size of samples_, so a full 512-sample mono packet still fits after it is doubled
  // into stereo.
  std::array<float, 1024> folded_{};
  std::uint32_t recv_count_ = 0;
  std::uint32_t seen_generation_;
  SequenceCheck order_;
  // The arrival time of the last datagram from an accepted source, used for max_recv_gap_ms; it is
  // cleared on a new generation, so the time spent retargeting is not counted as a gap.
  OptionalInstant last_arrival_;
  // Limits address learning to one time per generation.
  bool learned_ = false;
  RateWatch rate_watch_;
};

// Learning happens only while packets_received is 0, so it can only happen before any audio has
// been accepted since retarget_peer reset that counter; the address is written under the exclusive
// lock that read_peer's shared lock waits on.
bool Receiver::source_accepted(const SocketAddressV4& src) {
  const SocketAddressV4 expected = read_peer(*ctx_.peer);
  if (src == expected) return true;

  if (!learned_ && counters_.packets_received.load(std::memory_order_relaxed) == 0) {
    {
      std::unique_lock lock(ctx_.peer->lock);
      ctx_.peer->address = src;
    }
    learned_ = true;
    log::info(target, "Learned peer address from inbound packet",
              {{"src", src.to_string()}, {"expected", expected.to_string()}});
    return true;
  }

  counters_.stray_packets.fetch_add(1, std::memory_order_relaxed);
  *counters_.last_stray_src.lock() = src.to_string();
  return false;
}

// On enter_test_mode this side becomes a responder: it stamps its activity time and queues
// acknowledge with 3 repeats, which the sender thread takes one at a time.
void Receiver::act_on_control(std::optional<std::uint8_t> code) {
  if (!code) return;
  audio_engine::LatencyTestState& latency = *ctx_.latency;
  switch (*code) {
    case control_code::enter_test_mode:
      if (latency.running.load(std::memory_order_relaxed)) return;  // our own test runs
      latency.responder_activity_ns.store(latency.nanos_now(), std::memory_order_relaxed);
      latency.responder_mode.store(true, std::memory_order_relaxed);
      latency.test_mode.store(true, std::memory_order_relaxed);
      latency.control_code.store(control_code::acknowledge, std::memory_order_relaxed);
      latency.control_repeats.store(3, std::memory_order_relaxed);
      return;
    case control_code::leave_test_mode:
      // The exchange clears test_mode only if this side was a responder, so a leave request cannot
      // end a test this side started.
      if (latency.responder_mode.exchange(false)) latency.test_mode.store(false, std::memory_order_relaxed);
      return;
    case control_code::acknowledge:
      latency.peer_responding.store(true, std::memory_order_relaxed);
      return;
    default:
      return;
  }
}

// If the packet matches the local channel count, it passes through unchanged. A count of 2 folds
// to mono, so 128 samples become 64, and 5 samples become 2 because the odd one is dropped. Any
// other count is read as mono and doubled, so 64 samples become 128.
std::span<const float> Receiver::fold(std::size_t n, std::uint8_t packet_channels) {
  const std::uint32_t local_channels = clamped_channels(*ctx_.channels);
  if (packet_channels == local_channels) return {samples_.data(), n};
  if (packet_channels == 2) {  // stereo into mono; an odd last sample is dropped
    const std::size_t m = n / 2;
    for (std::size_t i = 0; i < m; ++i) folded_[i] = (samples_[2 * i] + samples_[2 * i + 1]) * stereo_to_mono;
    return {folded_.data(), m};
  }
  for (std::size_t i = 0; i < n; ++i) folded_[2 * i] = folded_[2 * i + 1] = samples_[i];  // mono into stereo
  return {folded_.data(), 2 * n};
}

// Only accepted audio packets reach this; `lost` is the order check's gap count. The count and
// channels are the bandmate's, taken before fold.
void Receiver::watch_rate(Clock::time_point now, std::size_t n, std::uint8_t packet_channels,
                          std::uint32_t lost) {
  if (ctx_.sample_rate == nullptr) return;
  const std::uint32_t local_rate = ctx_.sample_rate->load(std::memory_order_relaxed);
  const auto mismatch = rate_watch_.on_packet(now, n, packet_channels, lost, local_rate);
  if (!mismatch) return;
  log::warn(target, "Bandmate's audio arrives at another sample rate: set both machines to one rate",
            {{"local_rate", mismatch->local_rate}, {"bandmate_rate", mismatch->bandmate_rate}});
}

// The order of steps is generation check, source check, classification, gap timing, then control
// or audio handling.
void Receiver::handle(std::span<const std::uint8_t> bytes, const SocketAddressV4& src) {
  // Acquire: retarget_peer writes the address and resets packets_received
  // before it raises the generation, so seeing the new value means seeing those.
  const std::uint32_t generation = counters_.generation.load(std::memory_order_acquire);
  if (generation != seen_generation_) {
    seen_generation_ = generation;
    order_.reset();
    last_arrival_.reset();
    learned_ = false;
  }

  if (!source_accepted(src)) return;

  const Datagram datagram = classify_datagram(bytes);
  // A datagram too short to classify leaves last_arrival_ as it was, so the next gap is measured
  // from the datagram before it.
  if (datagram.kind == DatagramKind::too_short) return;

  const auto now = Clock::now();
  if (last_arrival_) raise_max(counters_.max_recv_gap_ms, saturated_millis(now - *last_arrival_));

  if (datagram.kind == DatagramKind::control) {
    act_on_control(datagram.code);
    last_arrival_ = now;
    return;
  }

  const std::uint32_t sequence = datagram.sequence;
  // The expected number is read before check moves it on, so the restart log shows the number that
  // was waited for.
  const std::optional<std::uint32_t> expected = order_.expected();
  const SequenceVerdict verdict = order_.check(sequence);
  // A late packet still counts as an arrival for gap timing, but it is neither played nor counted
  // as received.
  if (!verdict.accepted) {
    counters_.late_packets.fetch_add(1, std::memory_order_relaxed);
    last_arrival_ = now;
    return;
  }
  if (verdict.gaps > 0) counters_.sequence_gaps.fetch_add(verdict.gaps, std::memory_order_relaxed);
  if (verdict.restarted) {
    log::info(target, "Peer stream restarted",
              {{"expected", expected.value_or(0)}, {"seq", sequence}, {"src", src.to_string()}});
  }

  const std::size_t n = datagram.samples.copy_to(samples_);
  watch_rate(now, n, datagram.channels, verdict.gaps);
  const std::span<const float> out = fold(n, datagram.channels);
  // The ring may take fewer samples than offered when it is full; the shortfall is counted as
  // dropped, not retried.
  const auto written = static_cast<std::size_t>(ctx_.playback.push(out));
  if (written < out.size()) {
    counters_.dropped_samples.fetch_add(static_cast<std::uint32_t>(out.size() - written), std::memory_order_relaxed);
  }

  // Counting starts at 1, so the log rhythm reports packets 1, 2, 3, then 5000, 10000 and so on.
  ++recv_count_;
  counters_.packets_received.fetch_add(1, std::memory_order_relaxed);
  if (on_packet_log_rhythm(recv_count_)) {
    log::info(target, "Received audio",
              {{"recv_count", recv_count_},
               {"len", static_cast<std::uint64_t>(bytes.size())},
               {"n_samples", static_cast<std::uint64_t>(n)},
               {"written", static_cast<std::uint64_t>(written)},
               {"peak", static_cast<double>(peak_of(std::span<const float>(samples_.data(), n)))},
               {"src", src.to_string()}});
  }
  last_arrival_ = now;
}

}  // namespace

// Only a failure to create the thread is caught here, and it ends the process.
std::thread spawn_receiver(ReceiverContext context) {
  try {
    return std::thread(net_receiver_loop, std::move(context));
  } catch (const std::system_error&) {
    fatal_failure("Failed to spawn receiver thread");
  }
}

namespace {

// The thread's work from its set-up to the end of the session.
void run_receiver(ReceiverContext& ctx) {
  raise_net_thread_priority();
  (void)ctx.socket.set_read_timeout(read_timeout);  // a failure is ignored
  audio_engine::NetCounters& counters = *ctx.counters;
  // Set before the loop and cleared in net_receiver_loop after run_contained returns, even if
  // run_receiver failed.
  counters.recv_alive.store(true);

  const auto local = ctx.socket.local_address();
  log::info(target, "Network receiver started",
            {{"local_addr", local ? local->to_string() : local.error().to_string()}});

  std::array<std::uint8_t, receive_buffer_bytes> buffer{};
  Receiver receiver(ctx);

  while (ctx.net_running->load(std::memory_order_relaxed)) {
    const auto received = ctx.socket.receive_from(buffer);
    if (!received) {
      if (received.error().timed_out) continue;
      // fetch_add returns the count before this error, so the first error is e = 0.
      const std::uint32_t e = counters.recv_errors.fetch_add(1, std::memory_order_relaxed);
      if (on_error_log_rhythm(e)) {
        log::info(target, "Recv socket error",
                  {{"recv_count", receiver.recv_count()},
                   {"error", received.error().error.to_string()},
                   {"kind", received.error().error.kind_name()}});
      }
      continue;
    }
    // Only the received length of the buffer is passed on; bytes left over from an earlier, longer
    // datagram are not read.
    receiver.handle(std::span(buffer.data(), received->length), received->source);
  }
}

}  // namespace

void net_receiver_loop(ReceiverContext ctx) {
  constexpr const char* thread_name = "ruvane-net-recv";
  name_current_thread(thread_name);
  run_contained(thread_name, target, [&] { run_receiver(ctx); });

  ctx.counters->recv_alive.store(false);
  ctx.socket.close();
  // The ring goes home before the last log line: when logging itself is what
  // failed, that line fails too, and it must cost neither the ring nor the
  // process.
  if (ctx.home != nullptr) {
    auto slot = ctx.home->lock();
    // If the slot is already filled, the producer is not put back and is released together with
    // ctx.
    if (!slot->has_value()) slot->emplace(std::move(ctx.playback));
  }
  run_contained(thread_name, target, [] { log::info(target, "Network receiver stopped"); });
}

}  // namespace ruvane::net_audio
