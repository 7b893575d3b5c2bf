#pragma once
// The sender thread "ruvane-net-send": drains the capture ring into audio
// packets of up to 64 frames, sends them to the peer's current address,
// sends queued latency-test control packets, marks its traffic as voice and
// keeps the send-side statistics.

#include <memory>
#include <optional>
#include <thread>

#include "audio_engine/audio_engine_state.hpp"
#include "net_audio/udp_socket.hpp"
#include "ringbuf/ring_buffer.hpp"

namespace ruvane::net_audio {

using CaptureHome = Guarded<std::optional<ringbuf::RingConsumer>>;

// Everything the thread owns, handed over whole.
struct SenderContext {
  UdpSocket socket;  // the thread's own handle on the session's socket
  ringbuf::RingConsumer capture;
  std::shared_ptr<audio_engine::PeerAddress> peer;
  audio_engine::RunFlag net_running;
  std::shared_ptr<audio_engine::NetCounters> counters;
  std::shared_ptr<audio_engine::LatencyTestState> latency;
  audio_engine::SharedWord channels;
  // Where the capture consumer goes back when the thread ends, if that slot
  // is empty then (the engine's capture_consumer); none: it is released.
  CaptureHome* home = nullptr;
};

// Starts the thread. If the system cannot create it, the process ends with
// "Failed to spawn sender thread". Command thread; not real-time safe.
std::thread spawn_sender(SenderContext context);

// The thread's body; returns when the run flag is false at the top of a
// pass. A failure inside it is logged and dropped (run_contained): the
// thread then ends as at the end of the session, giving the consumer back.
// Runs on "ruvane-net-send" only.
void net_sender_loop(SenderContext context);

}  // namespace ruvane::net_audio
