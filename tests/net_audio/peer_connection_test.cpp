/*
 * Tests setting up, retargeting and ending a peer audio session on an AudioEngineState.
 * connect_peer binds a listen port and streams to a typed address; prepare_auto_connect queries
 * STUN and keeps an automatic socket that connect_discovered_peer later takes over, sending hole
 * punches first; disconnect_peer and end_peer_session tear down different amounts. EngineRig puts
 * the ring ends running audio would store into the engine and keeps the callback's ends, so tests
 * push capture samples and read playback. Loopback sockets act as bandmates, and the engine's
 * counters and net_status show what each step did.
 */
#include "net_audio/peer_connection.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <span>
#include <thread>

#include "audio_engine/net_stats.hpp"
#include "net_audio/datagram.hpp"
#include "support/coturn.hpp"
#include "support/net_testing.hpp"

namespace ruvane::net_audio {
namespace {

using namespace testing;
using audio_engine::AudioEngineState;
using audio_engine::net_status;

// An engine whose audio "runs": the ring ends start_audio would store are
// in place, and the test holds the callback's ends.
struct EngineRig {
  // The engine gets the capture consumer and the playback producer, the ends a session reads from
  // and writes to; the rig keeps the other two in optionals, filled once the ring pairs exist.
  EngineRig() {
    auto [capture_producer, capture_consumer] = ringbuf::RingBuffer::create(4096);
    auto [playback_producer, playback_consumer] = ringbuf::RingBuffer::create(4096);
    engine.capture_consumer.exchange(std::move(capture_consumer));
    engine.playback_producer.exchange(std::move(playback_producer));
    capture.emplace(std::move(capture_producer));
    playback.emplace(std::move(playback_consumer));
  }
  // Disconnecting here means a test that stops early still leaves no session open beyond its rig.
  ~EngineRig() { disconnect_peer(engine); }

  // Pushes the whole block, waiting for the sender to make room as the
  // callback's steady pace would; a loaded machine may stall the sender.
  void push(std::size_t count, float value = 0.5F) {
    const std::vector<float> samples(count, value);
    std::span<const float> rest(samples);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // push returns how many samples it took, so the span advances past them and the loop sleeps 1
    // ms while the ring is full; after 10 s any rest is left unpushed without an error.
    while (!rest.empty() && std::chrono::steady_clock::now() < deadline) {
      rest = rest.subspan(capture->push(rest));
      if (!rest.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Reads the port of the engine's session socket under its lock; it needs a session socket to
  // exist.
  std::uint16_t session_port() { return engine.session_socket.lock()->value().local_address()->port; }

  AudioEngineState engine;
  std::optional<ringbuf::RingProducer> capture;
  std::optional<ringbuf::RingConsumer> playback;
};

std::string to_text(const SocketAddressV4& address) { return address.to_string(); }

// The next audio packet at `socket`, skipping hole punches.
std::optional<Received> next_audio(const UdpSocket& socket) {
  // Bounded at 100 datagrams and ended by an empty receive, so a missing stream fails the test
  // instead of hanging it.
  for (int i = 0; i < 100; ++i) {
    auto got = receive(socket);
    if (!got) return std::nullopt;
    if (classify_datagram(got->bytes).kind == DatagramKind::audio) return got;
  }
  return std::nullopt;
}

TEST(PeerAddressChecks, RejectTextsThatAreNoIpv4SocketAddress) {
  EngineRig rig;
  struct Case {
    bool discovered;
    const char* text;
    const char* error;
  };
  // A missing port and an empty text fail the syntax check, and discovered hostnames are not
  // resolved; IPv6 gets its own message on both paths, printed in compressed form (the fully
  // written address comes back as [2001:db8::1]) with the scope id kept.
  const Case cases[] = {
      {false, "192.0.2.7", "Invalid peer address '192.0.2.7': invalid socket address syntax"},
      {false, "", "Invalid peer address '': invalid socket address syntax"},
      {false, "[2001:db8::1]:5000",
       "Ruvane uses IPv4 for audio, but your bandmate advertised the IPv6 address [2001:db8::1]:5000."},
      {true, "peer.example:5000", "Invalid discovered endpoint 'peer.example:5000': invalid socket address syntax"},
      {true, "[2001:db8:0:0:0:0:0:1]:5000",
       "Ruvane uses IPv4 for audio, but your bandmate advertised the IPv6 address [2001:db8::1]:5000."},
      {true, "[fe80::1%3]:5000",
       "Ruvane uses IPv4 for audio, but your bandmate advertised the IPv6 address [fe80::1%3]:5000."},
  };
  for (const auto& c : cases) {
    const auto result =
        c.discovered ? connect_discovered_peer(rig.engine, c.text) : connect_peer(rig.engine, c.text, 0);
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error(), c.error);
  }
  // After every rejection there is no session and the capture ring end is still with the engine.
  EXPECT_FALSE(net_status(rig.engine).connected);
  EXPECT_TRUE(rig.engine.capture_consumer.lock()->has_value());
}

TEST(ConnectPeer, WithoutAudioFailsAndFreesThePort) {
  AudioEngineState engine;
  // Binding a loopback socket and dropping it yields a port that was free a moment ago.
  const std::uint16_t port = port_of(bind_loopback());
  const auto result = connect_peer(engine, "127.0.0.1:9", port);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Audio not running — start a jam first");
  // Binding the same port on the any-address afterwards must succeed, so the failed connect left
  // nothing bound.
  EXPECT_TRUE(UdpSocket::bind(SocketAddressV4{{0, 0, 0, 0}, port}));
  EXPECT_FALSE(net_status(engine).connected);
}

TEST(ConnectPeer, PortInUse) {
  EngineRig rig;
  // taken stays alive for the whole test, so the port remains occupied; the error text carries the
  // OS message and errno 98.
  auto taken = UdpSocket::bind(SocketAddressV4{});
  const std::uint16_t port = port_of(*taken);
  const auto result = connect_peer(rig.engine, "127.0.0.1:9", port);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Could not bind UDP port " + std::to_string(port) + ": Address already in use (os error 98)");
  EXPECT_TRUE(rig.engine.capture_consumer.lock()->has_value());
}

TEST(ConnectPeer, StreamsTheDatagramFormsFromTheBoundPort) {
  EngineRig rig;
  UdpSocket bandmate = bind_loopback();
  const std::uint16_t listen = port_of(bind_loopback());
  // Samples queued before connecting are drained when the session starts, so every sample checked
  // below must be 0.25, not 0.75.
  rig.push(100, 0.75F);  // queued before the session: drained, never sent
  ASSERT_TRUE(connect_peer(rig.engine, to_text(loopback(port_of(bandmate))), listen));
  EXPECT_EQ(rig.session_port(), listen);

  const auto stats = net_status(rig.engine);
  EXPECT_TRUE(stats.connected);
  // The test waits for the receive side to report alive before pushing audio.
  ASSERT_TRUE(wait_until([&] { return rig.engine.counters->recv_alive.load(); }));

  // 70 samples leave as a full packet of 64 (5 + 256 = 261 bytes) and one of 6 (5 + 24 = 29), with
  // sequences 0 and 1 and channel byte 1, from the listen port.
  rig.push(70, 0.25F);
  std::vector<std::size_t> lengths;
  for (std::uint32_t expected_sequence = 0; expected_sequence < 2; ++expected_sequence) {
    const auto packet = receive(bandmate);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->source.port, listen);
    const Datagram d = classify_datagram(packet->bytes);
    ASSERT_EQ(d.kind, DatagramKind::audio);
    EXPECT_EQ(d.sequence, expected_sequence);
    EXPECT_EQ(packet->bytes[4], 1);
    EXPECT_EQ((packet->bytes.size() - 5) % 4, 0U);
    for (std::size_t i = 0; i < d.samples.size(); ++i) EXPECT_EQ(d.samples[i], 0.25F);
    lengths.push_back(packet->bytes.size());
  }
  EXPECT_EQ(lengths, (std::vector<std::size_t>{261, 29}));

  // The bandmate's audio reaches the playback ring.
  SendBuffer buffer{};
  const float samples[] = {0.5F, -0.5F};
  // A two-sample mono packet with sequence 0 is sent to the listen port; both samples must reach
  // the playback ring.
  send(bandmate, std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + write_audio_packet(buffer, 0, 1, samples)),
       loopback(listen));
  ASSERT_TRUE(wait_until([&] { return rig.playback->available() == 2; }));
}

TEST(ConnectPeer, ListenPortZeroBindsAFreePort) {
  EngineRig rig;
  ASSERT_TRUE(connect_peer(rig.engine, "127.0.0.1:9", 0));
  // Port 0 lets the OS choose, and session_port reports the port actually bound.
  EXPECT_NE(rig.session_port(), 0);
}

TEST(ConnectPeer, WhileStreamingRetargetsOnTheSamePortWithoutAPunch) {
  EngineRig rig;
  UdpSocket first = bind_loopback(), second = bind_loopback();
  ASSERT_TRUE(connect_peer(rig.engine, to_text(loopback(port_of(first))), 0));
  const std::uint16_t port = rig.session_port();
  rig.push(10);
  ASSERT_TRUE(next_audio(first));
  // The first bandmate's audio is accepted.
  send(first, {0, 0, 0, 0, 1}, loopback(port));
  // A header-only packet with sequence 0 from the current bandmate counts as one received packet.
  ASSERT_TRUE(wait_until([&] { return rig.engine.counters->packets_received.load() == 1; }));
  const auto generation = rig.engine.counters->generation.load();

  // Connecting again while streaming ignores the requested port 41000 and keeps the socket;
  // generation rises by one, received resets, sent stays 1, and the next packet carries sequence 1
  // with no hole punch before it.
  ASSERT_TRUE(connect_peer(rig.engine, to_text(loopback(port_of(second))), 41000));
  EXPECT_EQ(rig.session_port(), port);
  EXPECT_EQ(rig.engine.counters->generation.load(), generation + 1);
  EXPECT_EQ(rig.engine.counters->packets_received.load(), 0U);
  EXPECT_EQ(rig.engine.counters->packets_sent.load(), 1U);  // kept

  rig.push(10);
  const auto packet = receive(second);
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->source.port, port);
  EXPECT_EQ(classify_datagram(packet->bytes).kind, DatagramKind::audio);  // no punch first
  EXPECT_EQ(classify_datagram(packet->bytes).sequence, 1U);
}

TEST(DisconnectPeer, KeepsTheCountsAndHandsTheRingsBack) {
  EngineRig rig;
  UdpSocket bandmate = bind_loopback();
  ASSERT_TRUE(connect_peer(rig.engine, to_text(loopback(port_of(bandmate))), 0));
  rig.push(64);
  ASSERT_TRUE(next_audio(bandmate));
  ASSERT_TRUE(wait_until([&] { return rig.engine.counters->packets_sent.load() == 1; }));

  // disconnect_peer leaves the counts readable, hands both rings back to the engine and drops the
  // socket and the peer.
  disconnect_peer(rig.engine);
  const auto stats = net_status(rig.engine);
  EXPECT_FALSE(stats.connected);
  EXPECT_FALSE(stats.recv_alive);
  EXPECT_EQ(stats.packets_sent, 1U);
  EXPECT_TRUE(rig.engine.capture_consumer.lock()->has_value());
  EXPECT_TRUE(rig.engine.playback_producer.lock()->has_value());
  EXPECT_FALSE(rig.engine.session_socket.lock()->has_value());
  EXPECT_FALSE(*rig.engine.peer.lock());

  // Connect again while the same audio runs: the same rings stream.
  ASSERT_TRUE(connect_peer(rig.engine, to_text(loopback(port_of(bandmate))), 0));
  // The counts reset on reconnect, and samples pushed afterwards arrive, so the handed-back rings
  // stream again.
  EXPECT_EQ(net_status(rig.engine).packets_sent, 0U);  // a new session resets
  rig.push(64, 0.125F);
  const auto packet = next_audio(bandmate);
  ASSERT_TRUE(packet);
  EXPECT_EQ(classify_datagram(packet->bytes).samples[0], 0.125F);
}

TEST(DisconnectPeer, WithNothingOpenOnlyClearsTheLatencyFlags) {
  EngineRig rig;
  // With no session open, disconnect_peer clears the three latency flags but leaves
  // control_repeats at 2.
  rig.engine.latency->running.store(true);
  rig.engine.latency->test_mode.store(true);
  rig.engine.latency->responder_mode.store(true);
  rig.engine.latency->control_repeats.store(2);
  disconnect_peer(rig.engine);
  EXPECT_FALSE(rig.engine.latency->running.load());
  EXPECT_FALSE(rig.engine.latency->test_mode.load());
  EXPECT_FALSE(rig.engine.latency->responder_mode.load());
  EXPECT_EQ(rig.engine.latency->control_repeats.load(), 2U);  // no code queued or cleared
  EXPECT_TRUE(rig.engine.capture_consumer.lock()->has_value());
}

TEST(EndPeerSession, LeavesTheAutomaticSocketAndTheLatencyFlags) {
  EngineRig rig;
  // end_peer_session ends only the session: the automatic socket and test_mode survive it, while
  // the session closes and the capture ring returns.
  ASSERT_TRUE(connect_peer(rig.engine, "127.0.0.1:9", 0));
  rig.engine.auto_socket.exchange(bind_loopback());
  rig.engine.latency->test_mode.store(true);
  end_peer_session(rig.engine);
  EXPECT_FALSE(net_status(rig.engine).connected);
  EXPECT_TRUE(rig.engine.auto_socket.lock()->has_value());
  EXPECT_TRUE(rig.engine.latency->test_mode.load());
  EXPECT_TRUE(rig.engine.capture_consumer.lock()->has_value());
}

TEST(TwoEngines, StreamToEachOtherOnLoopback) {
  EngineRig a, b;
  const std::uint16_t port_a = port_of(bind_loopback()), port_b = port_of(bind_loopback());
  // Each engine's listen port is the other's target; both ports come from freed loopback sockets.
  ASSERT_TRUE(connect_peer(a.engine, to_text(loopback(port_b)), port_a));
  ASSERT_TRUE(connect_peer(b.engine, to_text(loopback(port_a)), port_b));

  // Both callbacks' ends: 256-frame blocks in, everything played out.
  std::vector<float> played(8192);
  // 200 rounds push 256 samples into each engine; after a 2 ms pause, up to 8192 samples are
  // popped from each playback ring, so incoming audio keeps finding room.
  for (int block = 0; block < 200; ++block) {
    a.push(256);
    b.push(256);
    std::this_thread::sleep_for(2ms);
    a.playback->pop(played);
    b.playback->pop(played);
  }
  // Everything pushed has gone out (a busy machine may hold a sender back
  // past the last push), and everything sent has come in.
  ASSERT_TRUE(wait_until([&] {
    // 200 × 256 / 64 = 800 packets per side must go out, and each side must then receive all of
    // the other's; zero gaps, late, stray and send errors show delivery was complete and in order.
    return net_status(a.engine).packets_sent == 800 && net_status(b.engine).packets_sent == 800;
  }));
  ASSERT_TRUE(wait_until([&] {
    return net_status(a.engine).packets_received == net_status(b.engine).packets_sent &&
           net_status(b.engine).packets_received == net_status(a.engine).packets_sent;
  }));
  for (auto* rig : {&a, &b}) {
    const auto stats = net_status(rig->engine);
    EXPECT_TRUE(stats.connected);
    EXPECT_TRUE(stats.recv_alive);
    EXPECT_EQ(stats.packets_sent, 800U);  // 200 blocks of 256 samples, 64 per packet
    EXPECT_EQ(stats.sequence_gaps, 0U);
    EXPECT_EQ(stats.late_packets, 0U);
    EXPECT_EQ(stats.stray_packets, 0U);
    EXPECT_EQ(stats.send_errors, 0U);
  }
}

TEST(ConnectDiscoveredPeer, WithoutPreparationIsRefused) {
  EngineRig rig;
  // Without prepare_auto_connect there is no automatic socket to take over, so the call is
  // refused.
  const auto result = connect_discovered_peer(rig.engine, "127.0.0.1:9");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Automatic connection socket is not prepared");
}

class AutoConnect : public ::testing::Test {
 protected:
  stun::StunSettings settings() const {
    return {server1.setting(), server2.setting(), "127.0.0.1:1"};
  }
  // Each test gets two live STUN servers and a fresh rig; members are destroyed in reverse order,
  // so the rig disconnects before the servers stop.
  Coturn server1, server2;
  EngineRig rig;
};

struct Punches {
  std::vector<Received> datagrams;
  std::optional<Received> first_audio;
};

// Punch datagrams until the first audio packet.
Punches collect_punches(const UdpSocket& socket) {
  // One-byte datagrams are kept as punches and other non-audio datagrams are skipped; the loop
  // ends at the first audio packet or when receive returns nothing.
  Punches out;
  while (auto got = receive(socket)) {
    if (got->bytes.size() == 1) {
      out.datagrams.push_back(std::move(*got));
      continue;
    }
    if (classify_datagram(got->bytes).kind == DatagramKind::audio) {
      out.first_audio = std::move(got);
      break;
    }
  }
  return out;
}

TEST_F(AutoConnect, PrepareThenPunchAndStreamFromTheQueriedPort) {
  // On loopback nothing is translated, so the first server sees the socket's own address and port
  // and the type reads full_cone.
  const auto result = prepare_auto_connect(rig.engine, settings());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->nat_type, "full_cone");
  EXPECT_EQ(result->public_ip, "127.0.0.1");
  EXPECT_EQ(result->public_port, result->local_port);
  EXPECT_EQ(result->local_ip, "127.0.0.1");
  EXPECT_EQ(result->server_used, server1.setting());
  {
    auto automatic = rig.engine.auto_socket.lock();
    ASSERT_TRUE(automatic->has_value());
    EXPECT_EQ((*automatic)->local_address()->port, result->local_port);
    EXPECT_EQ((*automatic)->read_timeout().value(), std::nullopt);  // cleared after STUN
  }
  EXPECT_FALSE(net_status(rig.engine).connected);

  UdpSocket bandmate = bind_loopback();
  Punches punches;
  // The collector starts before connecting, because connect_discovered_peer returns only after all
  // punches have gone out, and they have to be read while it runs.
  std::thread collector([&] { punches = collect_punches(bandmate); });
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(connect_discovered_peer(rig.engine, to_text(loopback(port_of(bandmate)))));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 600ms);  // 12 × 50 ms
  // Audio is pushed only after the connect returns, so the first audio packet follows the last
  // punch.
  rig.push(64);
  collector.join();

  ASSERT_EQ(punches.datagrams.size(), 12U);
  for (const auto& punch : punches.datagrams) {
    EXPECT_EQ(punch.bytes, std::vector<std::uint8_t>{0x00});
    EXPECT_EQ(punch.source.port, result->local_port);
  }
  // Spread out, not sent in one burst: judged over all eleven gaps, since a
  // busy machine may stamp any one datagram late and shorten its gap.
  EXPECT_GE(punches.datagrams.back().arrived - punches.datagrams.front().arrived, 11 * 40ms);
  ASSERT_TRUE(punches.first_audio);
  EXPECT_EQ(punches.first_audio->source.port, result->local_port);
  EXPECT_EQ(classify_datagram(punches.first_audio->bytes).sequence, 0U);
  EXPECT_TRUE(net_status(rig.engine).connected);
  // The automatic socket has moved into the session, leaving auto_socket empty.
  EXPECT_FALSE(rig.engine.auto_socket.lock()->has_value());

  // The bandmate answers: accepted, then a second call retargets with a new punch.
  send(bandmate, {0, 0, 0, 0, 1}, loopback(result->local_port));
  ASSERT_TRUE(wait_until([&] { return rig.engine.counters->packets_received.load() == 1; }));
  // The second discovered connect retargets from the same local port with a fresh set of 12
  // punches; the sequence continues at sent_before while received resets.
  const auto sent_before = rig.engine.counters->packets_sent.load();

  UdpSocket next = bind_loopback();
  ASSERT_TRUE(connect_discovered_peer(rig.engine, to_text(loopback(port_of(next)))));
  rig.push(64);
  const Punches second = collect_punches(next);
  EXPECT_EQ(second.datagrams.size(), 12U);
  for (const auto& d : second.datagrams) EXPECT_EQ(d.source.port, result->local_port);
  ASSERT_TRUE(second.first_audio);
  EXPECT_EQ(second.first_audio->source.port, result->local_port);
  EXPECT_EQ(classify_datagram(second.first_audio->bytes).sequence, sent_before);  // keeps counting
  EXPECT_EQ(rig.engine.counters->packets_received.load(), 0U);
  EXPECT_GE(rig.engine.counters->packets_sent.load(), sent_before + 1);
}

TEST_F(AutoConnect, FailedPunchLeavesNeitherSessionNorSocket) {
  ASSERT_TRUE(prepare_auto_connect(rig.engine, settings()));
  // Sending to the broadcast address without broadcast permission fails with EACCES; the failed
  // punch leaves no automatic socket, so the retry is refused and would need a new prepare.
  const auto result = connect_discovered_peer(rig.engine, "255.255.255.255:9");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "UDP hole punch failed: Permission denied (os error 13)");
  EXPECT_FALSE(net_status(rig.engine).connected);
  const auto again = connect_discovered_peer(rig.engine, "127.0.0.1:9");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Automatic connection socket is not prepared");
}

TEST_F(AutoConnect, FailedPunchWhileStreamingKeepsTheOldAddress) {
  ASSERT_TRUE(prepare_auto_connect(rig.engine, settings()));
  UdpSocket bandmate = bind_loopback();
  ASSERT_TRUE(connect_discovered_peer(rig.engine, to_text(loopback(port_of(bandmate)))));
  const auto generation = rig.engine.counters->generation.load();
  // A failed punch while streaming changes nothing: generation stays the same and audio still
  // reaches the old bandmate.
  const auto result = connect_discovered_peer(rig.engine, "255.255.255.255:9");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "UDP hole punch failed: Permission denied (os error 13)");
  EXPECT_EQ(rig.engine.counters->generation.load(), generation);
  rig.push(64);
  EXPECT_TRUE(collect_punches(bandmate).first_audio);
}

TEST_F(AutoConnect, PrepareWhileStreamingEndsTheSessionFirst) {
  // Preparing ends the running session first, and the new automatic socket gets a port different
  // from the old session's.
  ASSERT_TRUE(connect_peer(rig.engine, "127.0.0.1:9", 0));
  const std::uint16_t old_port = rig.session_port();
  const auto result = prepare_auto_connect(rig.engine, settings());
  ASSERT_TRUE(result);
  EXPECT_FALSE(net_status(rig.engine).connected);
  EXPECT_NE(result->local_port, old_port);
}

TEST(PrepareAutoConnect, StunFailuresLeaveNoSocket) {
  EngineRig rig;
  UdpSocket silent = bind_loopback();  // never answers
  struct Case {
    stun::StunSettings settings;
    const char* error;
    std::chrono::milliseconds at_least;
  };
  // An unresolvable first server fails at once; a server that never answers fails only after at
  // least 2.9 s of waiting; after either case auto_socket must be empty.
  const Case cases[] = {
      {{"name.invalid:3478", "127.0.0.1:1", "127.0.0.1:1"}, "Cannot resolve STUN server 1", 0ms},
      {{to_text(loopback(port_of(silent))), "127.0.0.1:1", "127.0.0.1:1"}, "STUN query 1 failed", 2900ms},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    const auto result = prepare_auto_connect(rig.engine, c.settings);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_GE(std::chrono::steady_clock::now() - started, c.at_least);
    EXPECT_FALSE(rig.engine.auto_socket.lock()->has_value());
  }
}

}  // namespace
}  // namespace ruvane::net_audio
