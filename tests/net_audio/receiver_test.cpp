#include "net_audio/receiver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "log/capture.hpp"
#include "support/log_wait.hpp"
#include "net_audio/datagram.hpp"
#include "support/net_testing.hpp"

namespace ruvane::net_audio {
namespace {

using namespace testing;
using audio_engine::LatencyTestState;
using audio_engine::NetCounters;
using audio_engine::PeerAddress;

std::vector<std::uint8_t> audio(std::uint32_t sequence, std::uint8_t channels, const std::vector<float>& samples) {
  std::vector<std::uint8_t> bytes(5 + 4 * samples.size());
  write_u32_le(bytes.data(), sequence);
  bytes[4] = channels;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &samples[i], 4);
    write_u32_le(bytes.data() + 5 + 4 * i, bits);
  }
  return bytes;
}

std::vector<std::uint8_t> audio(std::uint32_t sequence, std::size_t n = 4) {
  return audio(sequence, 1, std::vector<float>(n, 0.5F));
}

std::vector<std::uint8_t> control(std::uint8_t code) { return {0xFF, 0xFF, 0xFF, 0xFF, 0x01, code}; }

// A receiver thread on a loopback socket, expecting the test's "bandmate"
// socket as its peer; the test reads what it pushes from the playback ring.
class ReceiverRig {
 public:
  explicit ReceiverRig(std::uint64_t ring_capacity = 4096) {
    peer->address = loopback(port_of(bandmate));
    auto [producer, consumer] = ringbuf::RingBuffer::create(ring_capacity);
    producer_ = std::move(producer);
    playback.emplace(std::move(consumer));
  }
  ~ReceiverRig() { stop(); }

  void start() {
    UdpSocket socket = bind_loopback();
    address = loopback(port_of(socket));
    thread_ = spawn_receiver(ReceiverContext{
        .socket = std::move(socket),
        .playback = std::move(*producer_),
        .peer = peer,
        .net_running = run,
        .counters = counters,
        .latency = latency,
        .channels = channels,
        .home = &home,
    });
    ASSERT_TRUE(wait_until([&] { return counters->recv_alive.load(); }));
  }
  void stop() {
    run->store(false);
    if (thread_.joinable()) thread_.join();
  }

  void send_from(const UdpSocket& from, const std::vector<std::uint8_t>& bytes) { testing::send(from, bytes, address); }
  void send(const std::vector<std::uint8_t>& bytes) { send_from(bandmate, bytes); }

  // Sends an audio packet and waits until it is accepted.
  void accept(const std::vector<std::uint8_t>& bytes, const UdpSocket* from = nullptr) {
    const auto before = counters->packets_received.load();
    send_from(from ? *from : bandmate, bytes);
    ASSERT_TRUE(wait_until([&] { return counters->packets_received.load() == before + 1; }));
  }
  // Waits until everything sent so far from `from` has been handled: the
  // thread handles datagrams in order, and an acknowledge code shows.
  void settle(const UdpSocket& from) {
    latency->peer_responding.store(false);
    send_from(from, control(control_code::acknowledge));
    ASSERT_TRUE(wait_until([&] { return latency->peer_responding.load(); }));
    latency->peer_responding.store(false);
  }

  std::vector<float> drain() {
    std::vector<float> out(8192);
    out.resize(static_cast<std::size_t>(playback->pop(out)));
    return out;
  }

  SocketAddressV4 current_peer() {
    std::shared_lock lock(peer->lock);
    return peer->address;
  }

  UdpSocket bandmate = bind_loopback();
  SocketAddressV4 address;  // where the receiver listens
  std::shared_ptr<NetCounters> counters = std::make_shared<NetCounters>();
  std::shared_ptr<LatencyTestState> latency = std::make_shared<LatencyTestState>();
  audio_engine::SharedWord channels = std::make_shared<std::atomic<std::uint32_t>>(1);
  std::shared_ptr<PeerAddress> peer = std::make_shared<PeerAddress>();
  audio_engine::RunFlag run = std::make_shared<std::atomic<bool>>(true);
  std::optional<ringbuf::RingConsumer> playback;
  PlaybackHome home;

 private:
  std::optional<ringbuf::RingProducer> producer_;
  std::thread thread_;
};

TEST(Receiver, LearnsThePeerFromAHolePunchThenTreatsTheOldAddressAsAStray) {
  log::LogCapture capture;
  ReceiverRig rig;
  UdpSocket other_port = bind_loopback();
  rig.start();

  rig.send_from(other_port, {0x00});  // hole punch from another port
  ASSERT_TRUE(wait_until([&] { return rig.current_peer() == loopback(port_of(other_port)); }));
  EXPECT_EQ(rig.counters->packets_received.load(), 0U);  // discarded for its length
  // The thread writes the line just after it takes the new address.
  EXPECT_TRUE(ruvane::testing::wait_for_line(
      capture,
      "Learned peer address from inbound packet src=127.0.0.1:" +
          std::to_string(port_of(other_port)) +
          " expected=127.0.0.1:" + std::to_string(port_of(rig.bandmate)),
      10s));

  rig.accept(audio(0), &other_port);
  rig.send(audio(1));  // the address the session was aimed at
  // The thread counts the stray, then writes down where it came from.
  ASSERT_TRUE(wait_until([&] {
    return rig.counters->stray_packets.load() == 1 && rig.counters->last_stray_src.lock()->has_value();
  }));
  EXPECT_EQ(*rig.counters->last_stray_src.lock(), "127.0.0.1:" + std::to_string(port_of(rig.bandmate)));
  EXPECT_EQ(rig.counters->packets_received.load(), 1U);
}

TEST(Receiver, LearnsOnlyOncePerGeneration) {
  ReceiverRig rig;
  UdpSocket first = bind_loopback(), second = bind_loopback();
  rig.start();
  rig.send_from(first, {0x00});
  ASSERT_TRUE(wait_until([&] { return rig.current_peer() == loopback(port_of(first)); }));
  rig.send_from(second, {0x00});  // nothing accepted yet, but already learned
  ASSERT_TRUE(wait_until([&] { return rig.counters->stray_packets.load() == 1; }));
  EXPECT_EQ(rig.current_peer(), loopback(port_of(first)));
}

TEST(Receiver, AfterTheFirstAcceptedPacketEveryOtherSenderIsAStray) {
  ReceiverRig rig;
  UdpSocket stranger = bind_loopback({127, 0, 0, 3});
  rig.start();
  rig.accept(audio(0));
  rig.send_from(stranger, audio(1));
  ASSERT_TRUE(wait_until([&] {
    return rig.counters->stray_packets.load() == 1 && rig.counters->last_stray_src.lock()->has_value();
  }));
  EXPECT_EQ(*rig.counters->last_stray_src.lock(), "127.0.0.3:" + std::to_string(port_of(stranger)));
  EXPECT_EQ(rig.current_peer(), loopback(port_of(rig.bandmate)));
}

TEST(Receiver, AfterARetargetTheFirstOtherSenderBecomesThePeerEvenThePreviousOne) {
  ReceiverRig rig;
  UdpSocket next = bind_loopback();
  rig.start();
  rig.accept(audio(0));

  // What retarget_peer does: new address, receive counts reset, generation up.
  {
    std::unique_lock lock(rig.peer->lock);
    rig.peer->address = loopback(port_of(next));
  }
  rig.counters->packets_received.store(0);
  rig.counters->generation.fetch_add(1);

  rig.accept(audio(1));  // from the previous peer
  EXPECT_EQ(rig.current_peer(), loopback(port_of(rig.bandmate)));
  rig.send_from(next, audio(2));
  ASSERT_TRUE(wait_until([&] { return rig.counters->stray_packets.load() == 1; }));
}

TEST(Receiver, SequenceGapsAndLatePackets) {
  struct Step {
    std::uint32_t sequence;
    std::uint32_t gaps_after;
    std::uint32_t late_after;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"gap then late then in order", {{10, 0, 0}, {11, 0, 0}, {15, 3, 0}, {12, 3, 1}, {16, 3, 1}}},
      {"gap across the wrap", {{0xFFFFFFEF, 0, 0}, {5, 21, 0}, {6, 21, 0}}},
      {"half the range ahead is late", {{100, 0, 0}, {101 + 0x80000000U, 0, 1}, {101, 0, 1}}},
      {"repeat is late", {{7, 0, 0}, {7, 0, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReceiverRig rig;
    rig.start();
    for (const auto& step : c.steps) {
      rig.send(audio(step.sequence));
      rig.settle(rig.bandmate);
      EXPECT_EQ(rig.counters->sequence_gaps.load(), step.gaps_after) << step.sequence;
      EXPECT_EQ(rig.counters->late_packets.load(), step.late_after) << step.sequence;
    }
  }
}

TEST(Receiver, GenerationChangeRestartsTheSequenceCheck) {
  ReceiverRig rig;
  rig.start();
  rig.accept(audio(10));
  rig.counters->generation.fetch_add(1);
  rig.accept(audio(3));  // would be late without the new generation
  rig.accept(audio(4));
  EXPECT_EQ(rig.counters->late_packets.load(), 0U);
  EXPECT_EQ(rig.counters->sequence_gaps.load(), 0U);
}

// The bandmate starts its stream afresh from the same address (its program
// restarted, or Disconnect then Connect on the same port), or one datagram
// far ahead moved the expected number: the real stream plays again from its
// second packet; the first is held as a probable restart and counted late.
TEST(Receiver, FollowsAStreamThatStartsAgainAndRecoversFromOneFarAhead) {
  struct Case {
    const char* name;
    std::uint32_t disturbance;  // what arrives after packets 0 to 299
    std::uint32_t resume_at;    // then ten packets from here on
    std::int64_t played;        // of those ten
    std::uint32_t gaps;
  };
  const Case cases[] = {
      {"stream starts again at 0", 0, 1, 10, 0},
      {"one datagram a million ahead", 1'000'300, 300, 9, 1'000'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::LogCapture capture;
    ReceiverRig rig;
    rig.start();
    for (std::uint32_t s = 0; s < 300; ++s) {
      rig.send(audio(s));
      if (s % 50 == 49) rig.settle(rig.bandmate);  // never more than the socket holds
    }
    rig.drain();
    ASSERT_EQ(rig.counters->packets_received.load(), 300U);

    rig.send(audio(c.disturbance, 1, {0.25F}));
    for (std::uint32_t s = c.resume_at; s < c.resume_at + 10; ++s) rig.send(audio(s, 1, {0.75F}));
    rig.settle(rig.bandmate);

    EXPECT_EQ(rig.counters->packets_received.load(), 310U);
    EXPECT_EQ(rig.counters->late_packets.load(), 1U);
    EXPECT_EQ(rig.counters->sequence_gaps.load(), c.gaps);
    EXPECT_EQ(std::ranges::count(rig.drain(), 0.75F), c.played);
    EXPECT_TRUE(capture.contains("Peer stream restarted"));
  }
}

TEST(Receiver, FoldsChannelsToTheLocalCount) {
  struct Case {
    std::uint32_t local;
    std::uint8_t packet_channels;
    std::vector<float> samples;
    std::vector<float> pushed;
  };
  const Case cases[] = {
      {1, 2, {0.5F, 0.25F, 1.0F, 0.0F, -1.0F, 1.0F, 0.75F}, {0.375F, 0.5F, 0.0F}},
      {2, 1, {0.1F, -0.2F}, {0.1F, 0.1F, -0.2F, -0.2F}},
      {2, 2, {0.1F, 0.2F, 0.3F}, {0.1F, 0.2F, 0.3F}},
      {0, 0, {0.1F, 0.2F}, {0.1F, 0.2F}},     // both read as mono
      {7, 9, {0.1F, 0.2F}, {0.1F, 0.2F}},     // both read as stereo
      {1, 9, {0.5F, 0.25F}, {0.375F}},        // channel byte 9 is stereo
  };
  for (const auto& c : cases) {
    ReceiverRig rig;
    rig.channels->store(c.local);
    rig.start();
    rig.accept(audio(0, c.packet_channels, c.samples));
    EXPECT_EQ(rig.drain(), c.pushed);
  }
}

TEST(Receiver, MonoPacketOf64IntoStereoPushes128) {
  ReceiverRig rig;
  rig.channels->store(2);
  rig.start();
  std::vector<float> samples(64);
  for (std::size_t i = 0; i < 64; ++i) samples[i] = static_cast<float>(i);
  rig.accept(audio(0, 1, samples));
  const auto pushed = rig.drain();
  ASSERT_EQ(pushed.size(), 128U);
  for (std::size_t i = 0; i < 64; ++i) {
    EXPECT_EQ(pushed[2 * i], samples[i]);
    EXPECT_EQ(pushed[2 * i + 1], samples[i]);
  }
}

TEST(Receiver, SamplesThatDoNotFitAreCountedAsDropped) {
  ReceiverRig rig(128);
  rig.channels->store(2);
  rig.start();
  rig.accept(audio(0, 1, std::vector<float>(14, 0.5F)));  // 28 samples in, 100 free
  rig.accept(audio(1, 1, std::vector<float>(64, 0.5F)));  // 128 folded
  EXPECT_EQ(rig.counters->dropped_samples.load(), 28U);
  EXPECT_EQ(rig.playback->available(), 128U);
}

TEST(Receiver, HeaderOnlyPacketIsAcceptedAndPushesNothing) {
  ReceiverRig rig;
  rig.start();
  rig.accept(audio(4, 0));
  rig.accept({5, 0, 0, 0, 1, 0xAB, 0xCD});  // 0 whole samples, 2 trailing bytes
  rig.accept(audio(6, 1));                 // the expected sequence moved on
  EXPECT_EQ(rig.counters->packets_received.load(), 3U);
  EXPECT_EQ(rig.playback->available(), 1U);
  EXPECT_EQ(rig.counters->sequence_gaps.load(), 0U);
  EXPECT_EQ(rig.counters->late_packets.load(), 0U);
}

TEST(Receiver, ControlCodes) {
  ReceiverRig rig;
  rig.start();
  LatencyTestState& l = *rig.latency;

  // A 5-byte control datagram and an unknown code change nothing.
  rig.send({0xFF, 0xFF, 0xFF, 0xFF, 0x01});
  rig.send(control(7));
  rig.settle(rig.bandmate);
  EXPECT_FALSE(l.test_mode.load());
  EXPECT_FALSE(l.responder_mode.load());
  EXPECT_EQ(l.control_repeats.load(), 0U);

  // Code 2 while not responding: test_mode stays as it is.
  l.test_mode.store(true);
  rig.send(control(control_code::leave_test_mode));
  rig.settle(rig.bandmate);
  EXPECT_TRUE(l.test_mode.load());
  l.test_mode.store(false);

  // Code 1 while our own test runs: ignored.
  l.running.store(true);
  rig.send(control(control_code::enter_test_mode));
  rig.settle(rig.bandmate);
  EXPECT_FALSE(l.responder_mode.load());
  EXPECT_EQ(l.control_repeats.load(), 0U);
  l.running.store(false);

  // Code 1: become the responder and queue three acknowledgements.
  rig.send(control(control_code::enter_test_mode));
  ASSERT_TRUE(wait_until([&] { return l.control_repeats.load() == 3; }));
  EXPECT_TRUE(l.responder_mode.load());
  EXPECT_TRUE(l.test_mode.load());
  EXPECT_EQ(l.control_code.load(), 3U);
  EXPECT_GT(l.responder_activity_ns.load(), 0U);

  // Code 2 while responding: both flags clear.
  rig.send(control(control_code::leave_test_mode));
  ASSERT_TRUE(wait_until([&] { return !l.responder_mode.load(); }));
  EXPECT_FALSE(l.test_mode.load());

  // Control packets touch neither the counts nor the sequence check.
  EXPECT_EQ(rig.counters->packets_received.load(), 0U);
  EXPECT_EQ(rig.counters->late_packets.load(), 0U);
}

TEST(Receiver, StraysAndShortDatagramsDoNotCountAsArrivals) {
  ReceiverRig rig;
  UdpSocket stranger = bind_loopback();
  rig.start();
  rig.accept(audio(0));
  std::this_thread::sleep_for(300ms);
  rig.send_from(stranger, audio(1));
  rig.send({0x00, 0x01});
  ASSERT_TRUE(wait_until([&] { return rig.counters->stray_packets.load() == 1; }));
  std::this_thread::sleep_for(300ms);
  rig.accept(audio(1));
  EXPECT_GE(rig.counters->max_recv_gap_ms.load(), 600U);
}

TEST(Receiver, ControlAndLatePacketsCountAsArrivals) {
  ReceiverRig rig;
  rig.start();
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  const auto first_sent = Clock::now();
  rig.accept(audio(5));
  std::this_thread::sleep_for(500ms);
  const auto late_sent = Clock::now();
  rig.send(control(7));  // measured against the audio packet
  rig.send(audio(1));     // late, but an arrival
  rig.settle(rig.bandmate);
  const auto late_seen = Clock::now();
  const auto after_first_wait = rig.counters->max_recv_gap_ms.load();
  EXPECT_GE(after_first_wait, 500U);
  std::this_thread::sleep_for(500ms);
  rig.accept(audio(6));
  const auto last_seen = Clock::now();
  // Measured from the late packet, not from the audio packet 1 s earlier:
  // no gap can be longer than the test saw between its sends and the
  // receiver's answers, however slowly the machine ran.
  EXPECT_LE(rig.counters->max_recv_gap_ms.load(),
            static_cast<std::uint64_t>(std::max(ms(late_seen - first_sent), ms(last_seen - late_sent))) + 1);
  EXPECT_GE(rig.counters->max_recv_gap_ms.load(), 500U);
}

TEST(Receiver, ReceiveErrorsAreCountedAndLoggedOnTheRhythm) {
  log::LogCapture capture;
  ReceiverRig rig;
  rig.start();
  const std::vector<std::uint8_t> oversized(3000, 0x11);
  const auto errors_logged = [&] {
    const auto lines = capture.lines();
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& line) { return line.find("Recv socket error") != std::string::npos; });
  };
  // The thread counts an error before it logs it, and handles the next
  // datagram only after both: once the count is i, the lines for every
  // error before i are written and the line for i may still be on its way.
  for (std::uint32_t i = 1; i <= 2001; ++i) {
    rig.send(oversized);
    ASSERT_TRUE(wait_until([&] { return rig.counters->recv_errors.load() == i; }));
    if (i == 5) {
      EXPECT_TRUE(wait_until([&] { return errors_logged() == 5; }));
    }
    if (i == 1000) {
      EXPECT_EQ(errors_logged(), 5);
    }
    if (i == 1001) {
      EXPECT_TRUE(wait_until([&] { return errors_logged() == 6; }));
    }
  }
  EXPECT_TRUE(wait_until([&] { return errors_logged() == 7; }));
  EXPECT_TRUE(capture.contains("Recv socket error recv_count=0 error=Message too long (os error 90) kind="));
  EXPECT_EQ(rig.counters->packets_received.load(), 0U);
  EXPECT_FALSE(rig.counters->recv_error.lock()->has_value());  // the text is not stored
}

TEST(Receiver, LogsAcceptedPacketsOnTheRhythm) {
  log::LogCapture capture;
  ReceiverRig rig;
  rig.start();
  for (std::uint32_t s = 0; s < 5000; ++s) {
    rig.send(audio(s, 1));
    if (s % 100 == 99) {
      ASSERT_TRUE(wait_until([&] { return rig.counters->packets_received.load() == s + 1; }));
      rig.drain();
    }
  }
  // The line follows the count; let the last one be written.
  EXPECT_TRUE(ruvane::testing::wait_for_line(capture, "recv_count=5000 ", std::chrono::seconds(5)));
  std::vector<std::string> counts;
  for (const auto& line : capture.lines()) {
    if (line.find("Received audio") == std::string::npos) continue;
    const auto at = line.find("recv_count=");
    counts.push_back(line.substr(at, line.find(' ', at) - at));
  }
  EXPECT_EQ(counts, (std::vector<std::string>{"recv_count=1", "recv_count=2", "recv_count=3", "recv_count=5000"}));
  EXPECT_TRUE(capture.contains("Received audio recv_count=1 len=9 n_samples=1 written=1 peak=0.5 src=127.0.0.1:"));
  EXPECT_TRUE(capture.contains("Network receiver started local_addr=127.0.0.1:"));
}

TEST(Receiver, EndsClearingRecvAliveAndGivesTheProducerBack) {
  log::LogCapture capture;
  ReceiverRig rig;
  rig.start();
  EXPECT_TRUE(rig.counters->recv_alive.load());
  rig.stop();
  EXPECT_FALSE(rig.counters->recv_alive.load());
  EXPECT_TRUE(capture.contains("Network receiver stopped"));
  auto home = rig.home.lock();
  ASSERT_TRUE(home->has_value());
  const float one = 1.0F;
  EXPECT_EQ((*home)->push(std::span(&one, 1)), 1U);
  EXPECT_EQ(rig.playback->available(), 1U);
}

}  // namespace
}  // namespace ruvane::net_audio
