/*
 * Manages the life of a peer session through the engine's shared slots. connect_peer and
 * connect_discovered_peer check the address, then either re-aim a running session through its
 * shared PeerAddress cell or build a new session with start_streaming. start_streaming takes the
 * engine's ring ends, spawns a sender and a receiver thread, and publishes the run flag, the
 * threads, the socket and the cell in the engine. prepare_auto_connect binds a socket and runs
 * STUN on it, then parks it in auto_socket until connect_discovered_peer punches and streams on
 * it. disconnect_peer and end_peer_session empty those slots and join the threads.
 */
#include "net_audio/peer_connection.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <thread>
#include <variant>
#include <vector>

#include "net_audio/datagram.hpp"
#include "net_text/socket_address.hpp"
#include "net_audio/receiver.hpp"
#include "net_audio/sender.hpp"
#include "stun/stun_client.hpp"

namespace ruvane::net_audio {
namespace {

using audio_engine::AudioEngineState;

constexpr int punch_count = 12;
constexpr auto punch_interval = std::chrono::milliseconds(50);
// The number of samples popped per call while start_streaming empties the capture ring; the loop
// repeats until a pop returns nothing, so this size only sets how many passes are needed.
constexpr std::size_t drain_chunk = 4096;

// Accepts only an IPv4 socket address. invalid_format is a runtime format string that receives the
// text and the parser's error, in that order.
std::expected<SocketAddressV4, std::string> checked_peer_address(std::string_view text,
                                                                 std::string_view invalid_format) {
  auto parsed = net_text::parse_socket_address(text);
  if (!parsed) return std::unexpected(fmt::format(fmt::runtime(invalid_format), text, parsed.error()));
  if (const auto* v6 = std::get_if<net_text::Ipv6SocketAddress>(&*parsed)) {
    return std::unexpected(fmt::format(
        "Ruvane uses IPv4 for audio, but your bandmate advertised the IPv6 address {}.", net_text::to_string(*v6)));
  }
  const auto& v4 = std::get<net_text::Ipv4SocketAddress>(*parsed);
  return SocketAddressV4{v4.ip, v4.port};
}

// Zeroes every counter for a new session, including send errors and stray packets. It also clears
// the last stray source, the receive error, the liveness flag and the engine's recv_buf and
// skipped values, so a new session's statistics count from zero.
void reset_session_statistics(AudioEngineState& engine) {
  audio_engine::NetCounters& c = *engine.counters;
  for (auto* counter : {&c.packets_sent, &c.packets_received, &c.send_errors, &c.last_send_error_code,
                        &c.recv_errors, &c.underruns, &c.underrun_samples, &c.sequence_gaps, &c.late_packets,
                        &c.max_recv_gap_ms, &c.max_send_gap_ms, &c.max_sender_loop_gap_ms, &c.max_send_call_ms,
                        &c.max_rebuffer_ms, &c.max_asio_gap_ms, &c.dropped_samples, &c.stray_packets}) {
    counter->store(0, std::memory_order_relaxed);
  }
  c.last_stray_src.exchange(std::nullopt);
  c.recv_alive.store(false);
  engine.recv_buf.store(0, std::memory_order_relaxed);
  engine.skipped.store(0, std::memory_order_relaxed);
  c.recv_error.exchange(std::nullopt);
}

// A narrower reset than the session one: packets_sent, send_errors, recv_errors, stray_packets and
// the last stray source survive a retarget, while the receive-side and timing counters restart for
// the new address.
void reset_retarget_statistics(AudioEngineState& engine) {
  audio_engine::NetCounters& c = *engine.counters;
  for (auto* counter : {&c.packets_received, &c.underruns, &c.underrun_samples, &c.sequence_gaps,
                        &c.late_packets, &c.max_recv_gap_ms, &c.max_send_gap_ms, &c.max_sender_loop_gap_ms,
                        &c.max_send_call_ms, &c.max_rebuffer_ms, &c.last_send_error_code, &c.max_asio_gap_ms,
                        &c.dropped_samples}) {
    counter->store(0, std::memory_order_relaxed);
  }
}

}  // namespace

std::string socket_not_prepared_error() { return "Automatic connection socket is not prepared"; }

std::expected<void, std::string> punch_hole(const UdpSocket& socket, const SocketAddressV4& address) {
  for (int i = 0; i < punch_count; ++i) {
    if (auto sent = socket.send_to(hole_punch_datagram, address); !sent) {
      return std::unexpected(fmt::format("UDP hole punch failed: {}", sent.error().to_string()));
    }
    std::this_thread::sleep_for(punch_interval);
  }
  return {};
}

bool retarget_peer(AudioEngineState& engine, const SocketAddressV4& address) {
  // A null cell means no session is running, and the caller then builds one. Holding this
  // shared_ptr copy keeps the cell alive even if the engine's reference is dropped.
  const std::shared_ptr<audio_engine::PeerAddress> cell = engine.peer.copy();
  if (!cell) return false;
  {
    // The sender and the receiver were given this same cell, so writing the address under its lock
    // redirects the running session without restarting its threads.
    std::unique_lock lock(cell->lock);
    cell->address = address;
  }
  reset_retarget_statistics(engine);
  engine.counters->generation.fetch_add(1);
  engine.recv_buf.store(0, std::memory_order_relaxed);
  engine.skipped.store(0, std::memory_order_relaxed);
  return true;
}

std::expected<void, std::string> start_streaming(AudioEngineState& engine, UdpSocket socket,
                                                 const SocketAddressV4& address) {
  // Two duplicates are made: one for the sender thread and one kept in session_socket, while the
  // original goes to the receiver. Either failure returns before the ring ends are touched.
  auto sender_socket = socket.duplicate();
  if (!sender_socket) return std::unexpected(fmt::format("Could not clone UDP socket: {}", sender_socket.error().to_string()));
  auto kept_socket = socket.duplicate();
  if (!kept_socket) return std::unexpected(fmt::format("Could not retain UDP socket: {}", kept_socket.error().to_string()));

  auto cell = std::make_shared<audio_engine::PeerAddress>();
  cell->address = address;

  // Taking the ring ends out of their slots leaves this session as their only holder; an empty
  // slot is reported as audio not running.
  std::optional<ringbuf::RingConsumer> capture = engine.capture_consumer.exchange(std::nullopt);
  if (!capture) return std::unexpected(std::string("Audio not running — start a jam first"));
  std::optional<ringbuf::RingProducer> playback = engine.playback_producer.exchange(std::nullopt);
  if (!playback) {
    // Not started with these: the consumer goes back where it was.
    engine.capture_consumer.exchange(std::move(capture));
    return std::unexpected(std::string("Audio not running — start a jam first"));
  }

  // The first packet carries fresh input, not what queued before.
  std::vector<float> scratch(drain_chunk);
  while (capture->pop(scratch) > 0) {
  }

  // Each session gets its own flag, shared by both of its threads and stored in the engine, so
  // clearing it stops that pair together and never affects a later session.
  auto run_flag = std::make_shared<std::atomic<bool>>(true);
  std::vector<std::thread> threads;
  // The reset happens before the threads start, so their first counts land on zeroed counters.
  reset_session_statistics(engine);

  threads.push_back(spawn_sender(SenderContext{
      .socket = std::move(*sender_socket),
      .capture = std::move(*capture),
      .peer = cell,
      .net_running = run_flag,
      .counters = engine.counters,
      .latency = engine.latency,
      .channels = engine.channels,
      .home = &engine.capture_consumer,
  }));
  threads.push_back(spawn_receiver(ReceiverContext{
      .socket = std::move(socket),
      .playback = std::move(*playback),
      .peer = cell,
      .net_running = run_flag,
      .counters = engine.counters,
      .latency = engine.latency,
      .channels = engine.channels,
      .sample_rate = &engine.sample_rate,
      .home = &engine.playback_producer,
  }));

  // The cell is published last; retarget_peer treats a non-null cell as a running session.
  engine.net_running.exchange(run_flag);
  // Any threads left in the slot are detached rather than joined, so this call never blocks on
  // them.
  for (auto& orphan : engine.net_threads.exchange(std::move(threads))) {
    if (orphan.joinable()) orphan.detach();
  }
  engine.session_socket.exchange(std::move(*kept_socket));
  engine.peer.exchange(std::move(cell));
  return {};
}

void disconnect_peer(AudioEngineState& engine) {
  audio_engine::LatencyTestState& latency = *engine.latency;
  // The latency-test flags are cleared before the sockets are released, so a running test stops
  // along with the session.
  latency.running.store(false);
  latency.test_mode.store(false);
  if (latency.responder_mode.exchange(false)) latency.test_mode.store(false);

  engine.auto_socket.exchange(std::nullopt);  // closes it
  end_peer_session(engine);
}

void end_peer_session(AudioEngineState& engine) {
  engine.session_socket.exchange(std::nullopt);  // the threads' own handles stay open
  engine.peer.exchange(nullptr);
  // exchange(nullptr) takes the flag out of the engine, so a second call finds nothing to clear;
  // storing false tells both threads to stop.
  if (auto flag = engine.net_running.exchange(nullptr)) flag->store(false);

  // The threads are joined while the net_threads lock is held, and the list is emptied afterwards,
  // so a later call finds nothing to join.
  auto threads = engine.net_threads.lock();
  for (auto& thread : *threads) {
    if (thread.joinable()) thread.join();
  }
  threads->clear();
}

std::expected<void, std::string> connect_peer(AudioEngineState& engine, std::string_view peer_ip,
                                              std::uint16_t listen_port) {
  // The address is checked first, so a bad address leaves a running session untouched.
  const auto address = checked_peer_address(peer_ip, "Invalid peer address '{}': {}");
  if (!address) return std::unexpected(address.error());
  // With a session running it is only re-aimed: listen_port is ignored and no new socket is bound.
  if (retarget_peer(engine, *address)) return {};

  // Otherwise this engine's sockets are released and the threads joined before binding, so a port
  // held by the previous session is free to bind again.
  disconnect_peer(engine);
  auto socket = UdpSocket::bind(SocketAddressV4{{0, 0, 0, 0}, listen_port});
  if (!socket) {
    return std::unexpected(fmt::format("Could not bind UDP port {}: {}", listen_port, socket.error().to_string()));
  }
  return start_streaming(engine, std::move(*socket), *address);
}

std::expected<audio_engine::StunResult, std::string> prepare_auto_connect(AudioEngineState& engine,
                                                                         const stun::StunSettings& settings) {
  // STUN reports the public endpoint of this very socket, which is why this socket is kept for the
  // later punch and stream instead of a fresh one being bound.
  disconnect_peer(engine);
  auto socket = UdpSocket::bind(SocketAddressV4{});
  if (!socket) return std::unexpected(fmt::format("Could not reserve UDP socket: {}", socket.error().to_string()));

  auto result = stun::discover_public_endpoint(*socket, settings);
  if (!result) return std::unexpected(std::move(result.error()));  // the socket closes here

  (void)socket->set_read_timeout(std::nullopt);  // a failure is ignored
  engine.auto_socket.exchange(std::move(*socket));
  return result;
}

std::expected<void, std::string> connect_discovered_peer(AudioEngineState& engine, std::string_view peer_endpoint) {
  const auto address = checked_peer_address(peer_endpoint, "Invalid discovered endpoint '{}': {}");
  if (!address) return std::unexpected(address.error());

  // The session socket is duplicated under its lock, and the lock is released before the roughly
  // 600 ms punch, so the slot is not held while sending.
  std::optional<UdpSocket> duplicate;
  {
    auto session = engine.session_socket.lock();
    if (session->has_value()) {
      auto copy = (*session)->duplicate();
      if (!copy) return std::unexpected(fmt::format("Could not reuse UDP socket: {}", copy.error().to_string()));
      duplicate = std::move(*copy);
    }
  }

  if (duplicate) {  // a session is running: punch from its port, then aim it
    if (auto punched = punch_hole(*duplicate, *address); !punched) return punched;
    retarget_peer(engine, *address);
    return {};
  }

  // The automatic socket leaves its slot before the punch; a failed punch drops it, so a retry
  // reports the socket as not prepared until prepare_auto_connect runs again.
  std::optional<UdpSocket> automatic = engine.auto_socket.exchange(std::nullopt);
  if (!automatic) return std::unexpected(socket_not_prepared_error());
  if (auto punched = punch_hole(*automatic, *address); !punched) return punched;
  return start_streaming(engine, std::move(*automatic), *address);
}

}  // namespace ruvane::net_audio
