#pragma once
// The audio engine's one state object and the shared records it owns.
//
// Four kinds of threads meet here: the main thread running the commands; the
// audio thread "ruvane-asio" with the driver's callback thread; the network
// threads "ruvane-net-send" and "ruvane-net-recv"; and the latency-test
// thread. Each field carries its own guard: a Guarded<> mutex, or a single
// atomic word. No code path holds two of these locks at once, except
// net_status (driver_in_use, then NetCounters::last_stray_src).
//
// The callback takes no lock: everything it touches here is atomic. It works
// on the state's own words through their addresses, so the state never moves
// and lives until the process ends.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_engine/driver_turn.hpp"
#include "audio_engine/run_gate.hpp"
#include "audio_engine/stopped_audio_threads.hpp"
#include "common/guarded.hpp"
#include "net_audio/socket_address.hpp"
#include "net_audio/udp_socket.hpp"
#include "ringbuf/ring_buffer.hpp"

namespace ruvane::audio_engine {

using OptionalText = std::optional<std::string>;
using SharedText = std::shared_ptr<Guarded<OptionalText>>;
using SharedWord = std::shared_ptr<std::atomic<std::uint32_t>>;

// The peer stream's statistics, shared by the callback, the sender, the
// receiver and the status commands. Created once, never replaced; counters
// only grow, except where a session start or retarget resets them.
struct NetCounters {
  Guarded<OptionalText> last_stray_src;  // receiver
  Guarded<OptionalText> recv_error;      // emptied by start_streaming; nothing sets it

  std::atomic<std::uint32_t> packets_sent{0};          // sender
  std::atomic<std::uint32_t> packets_received{0};      // receiver
  std::atomic<std::uint32_t> send_errors{0};           // sender
  std::atomic<std::uint32_t> last_send_error_code{0};  // sender
  std::atomic<std::uint32_t> recv_errors{0};           // receiver
  std::atomic<std::uint32_t> underruns{0};             // callback
  std::atomic<std::uint32_t> underrun_samples{0};      // callback
  std::atomic<std::uint32_t> sequence_gaps{0};         // receiver
  std::atomic<std::uint32_t> late_packets{0};          // receiver
  std::atomic<std::uint32_t> max_recv_gap_ms{0};       // receiver, maximum
  std::atomic<std::uint32_t> max_send_gap_ms{0};       // sender, maximum
  std::atomic<std::uint32_t> max_sender_loop_gap_ms{0};  // sender, maximum
  std::atomic<std::uint32_t> max_send_call_ms{0};      // sender, maximum
  std::atomic<std::uint32_t> max_rebuffer_ms{0};       // callback, maximum
  std::atomic<std::uint32_t> max_asio_gap_ms{0};       // callback, maximum
  std::atomic<std::uint32_t> dropped_samples{0};       // receiver
  // Bumped (wrapping) on a channel-mode change and on a retarget; readers
  // reset their per-stream state when it differs from what they last saw.
  std::atomic<std::uint32_t> generation{0};
  std::atomic<std::uint32_t> stray_packets{0};  // receiver
  std::atomic<bool> recv_alive{false};          // receiver thread is running
};

// The latency test's shared state. Time stamps are nanoseconds since
// time_base on the monotonic clock. Request and pending flags are consumed
// with an exchange to false, so exactly one party acts on each.
struct LatencyTestState {
  static constexpr std::size_t max_rounds = 10;

  const std::chrono::steady_clock::time_point time_base = std::chrono::steady_clock::now();
  std::atomic<std::uint64_t> ping_sent_ns{0};
  std::atomic<std::uint64_t> responder_activity_ns{0};
  std::array<std::atomic<std::uint64_t>, max_rounds> round_trips_ns{};
  Guarded<OptionalText> result_text;
  std::atomic<std::uint32_t> completed{0};
  std::atomic<std::uint32_t> lost{0};
  std::atomic<std::uint32_t> control_code{0};
  std::atomic<std::uint32_t> control_repeats{0};
  std::atomic<bool> test_mode{false};
  std::atomic<bool> responder_mode{false};
  std::atomic<bool> running{false};
  std::atomic<bool> finished{false};
  std::atomic<bool> peer_responding{false};
  std::atomic<bool> send_ping_click{false};
  std::atomic<bool> send_echo_click{false};
  std::atomic<bool> ping_pending{false};
  // Set from the start of a test until its "ruvane-latency-test" thread has
  // made its last write here; a new test waits for it to clear, so a stopped
  // test's thread never mixes into the next test's results.
  std::atomic<bool> driver_alive{false};

  // Nanoseconds from time_base to `now` (0 if `now` is earlier).
  // Real-time safe, any thread.
  std::uint64_t nanos_since_base(std::chrono::steady_clock::time_point now) const noexcept {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - time_base).count();
    return ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
  }
  // Nanoseconds from time_base to the clock's current instant. Real-time
  // safe (reads the clock only), any thread.
  std::uint64_t nanos_now() const noexcept {
    return nanos_since_base(std::chrono::steady_clock::now());
  }
};

// The bandmate's address, shared by the network threads behind a
// reader-writer lock; the receiver may learn it, a retarget replaces it.
struct PeerAddress {
  std::shared_mutex lock;
  net_audio::SocketAddressV4 address;
};

struct AudioEngineState {
  // Buffer modes' playback targets, in frames per channel.
  static constexpr std::uint32_t initial_buffer_frames = 768;
  static constexpr float initial_volume = 0.8F;
  static constexpr std::uint32_t initial_sample_rate = 48000;

  AudioEngineState();
  AudioEngineState(const AudioEngineState&) = delete;
  AudioEngineState& operator=(const AudioEngineState&) = delete;
  ~AudioEngineState();

  // Shared records; the references never change, their contents do.
  const std::shared_ptr<NetCounters> counters;
  const SharedWord buffer_frames;  // playback target, frames per channel
  const std::shared_ptr<LatencyTestState> latency;
  const SharedText driver_in_use;  // name of the driver the ASIO host opened
  const SharedWord channels;       // 1 or 2 as set; readers clamp to 1..2

  // Audio session (main thread, under each slot's own lock): the running
  // run's gate (its run flag) and thread. stop_audio cuts the run off and
  // hands its thread to stopped_audio_threads; the next run's thread takes
  // the driver turn once the stopped runs have let their drivers go.
  Guarded<std::shared_ptr<RunGate>> audio_running;
  Guarded<std::optional<AudioThread>> audio_thread;
  StoppedAudioThreads stopped_audio_threads;
  DriverTurn driver_turn;

  // Peer session.
  Guarded<std::vector<std::thread>> net_threads;
  Guarded<RunFlag> net_running;
  Guarded<std::optional<ringbuf::RingConsumer>> capture_consumer;
  Guarded<std::optional<ringbuf::RingProducer>> playback_producer;
  Guarded<std::optional<net_audio::UdpSocket>> auto_socket;
  Guarded<std::optional<net_audio::UdpSocket>> session_socket;
  Guarded<std::shared_ptr<PeerAddress>> peer;

  // Why the driver is not running: a start failure that start_audio saw, or
  // the watchdog's warning after the driver stalled or its callback failed
  // (written by the audio thread). start_audio clears it.
  Guarded<OptionalText> asio_error;
  Guarded<OptionalText> preferred_driver;  // none: automatic choice

  // Words the audio thread and its callback work on by address.
  std::atomic<std::uint32_t> peak;  // f32 bits
  std::atomic<std::uint32_t> volume;  // f32 bits
  std::atomic<std::uint32_t> buffer_size{0};
  std::atomic<std::uint32_t> sample_rate{initial_sample_rate};
  std::atomic<std::uint32_t> recv_buf{0};
  std::atomic<std::uint32_t> send_buf{0};
  std::atomic<std::uint32_t> skipped{0};

  std::atomic<bool> running{false};
};

}  // namespace ruvane::audio_engine
