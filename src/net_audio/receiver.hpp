#pragma once
// The receiver thread "ruvane-net-recv": takes in what arrives on the
// session's socket, accepts only the peer's datagrams (learning the peer's
// address once per generation), hands control codes to the latency test,
// checks the packet order, folds channels, fills the playback ring, keeps
// the receive-side statistics and tells when the bandmate's stream arrives
// at another sample rate than this engine's (rate_watch.hpp).

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "audio_engine/audio_engine_state.hpp"
#include "net_audio/udp_socket.hpp"
#include "ringbuf/ring_buffer.hpp"

namespace ruvane::net_audio {

using PlaybackHome = Guarded<std::optional<ringbuf::RingProducer>>;

// Everything the thread owns, handed over whole.
struct ReceiverContext {
  UdpSocket socket;  // the session's socket as it was bound
  ringbuf::RingProducer playback;
  std::shared_ptr<audio_engine::PeerAddress> peer;
  audio_engine::RunFlag net_running;
  std::shared_ptr<audio_engine::NetCounters> counters;
  std::shared_ptr<audio_engine::LatencyTestState> latency;
  audio_engine::SharedWord channels;
  // This engine's sample rate as the audio run writes it (the engine's
  // sample_rate word, which outlives the session); the bandmate's arrival
  // rate is compared with it. None: not compared.
  const std::atomic<std::uint32_t>* sample_rate = nullptr;
  // Where the playback producer goes back when the thread ends, if that
  // slot is empty then (the engine's playback_producer); none: released.
  PlaybackHome* home = nullptr;
};

// Starts the thread. If the system cannot create it, the process ends with
// "Failed to spawn receiver thread". Command thread; not real-time safe.
std::thread spawn_receiver(ReceiverContext context);

// The thread's body; returns within about 10 ms after the run flag goes
// false. A failure inside it is logged and dropped (run_contained): the
// thread then ends as at the end of the session, giving the producer back.
// Runs on "ruvane-net-recv" only.
void net_receiver_loop(ReceiverContext context);

}  // namespace ruvane::net_audio
