/*
 * Tests the sender thread from outside. Each test builds a SenderRig, which keeps the producer end
 * of a capture ring and hands the consumer end, a socket and shared state (counters, latency-test
 * state, channel cell, peer address, run flag) to spawn_sender. The test pushes samples or sets
 * control fields, then reads what arrives at its own "bandmate" socket and checks the counters and
 * the captured log. Stopping clears the run flag and joins the thread, after which the consumer
 * should be back in the rig's home.
 */
#include "net_audio/sender.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>

#include <algorithm>
#include <numeric>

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

// A sender thread streaming to the test's own socket, fed from the test.
class SenderRig {
 public:
  // The channel cell and the peer address are set before start(), so the sender's first pass
  // already sees them. The ring holds 4096 samples, which is enough for every push in these tests.
  explicit SenderRig(std::uint32_t channel_cell = 1) {
    channels->store(channel_cell);
    peer->address = loopback(port_of(bandmate));
    auto [producer, consumer] = ringbuf::RingBuffer::create(4096);
    capture.emplace(std::move(producer));
    consumer_ = std::move(consumer);
  }
  ~SenderRig() { stop(); }

  void start() {
    auto socket = UdpSocket::bind(SocketAddressV4{});
    // The duplicate shares the sender's socket. It lets the test read socket options after the
    // original has been moved into the thread.
    own_handle = std::move(*socket->duplicate());
    thread_ = spawn_sender(SenderContext{
        .socket = std::move(*socket),
        .capture = std::move(*consumer_),
        .peer = peer,
        .net_running = run,
        .counters = counters,
        .latency = latency,
        .channels = channels,
        .home = &home,
    });
  }
  // The destructor calls this too, so the thread is joined before the shared state it uses is
  // destroyed. Calling it twice is harmless because join only runs while the thread is joinable.
  void stop() {
    run->store(false);
    if (thread_.joinable()) thread_.join();
  }
  // Fails the test if the ring takes fewer than `count` samples, so later checks never rest on a
  // partial push.
  void push(std::size_t count, float value = 0.25F) {
    std::vector<float> samples(count, value);
    ASSERT_EQ(capture->push(samples), count);
  }
  void set_peer(const SocketAddressV4& address) {
    std::unique_lock lock(peer->lock);
    peer->address = address;
  }

  UdpSocket bandmate = bind_loopback();
  std::shared_ptr<NetCounters> counters = std::make_shared<NetCounters>();
  std::shared_ptr<LatencyTestState> latency = std::make_shared<LatencyTestState>();
  audio_engine::SharedWord channels = std::make_shared<std::atomic<std::uint32_t>>(1);
  std::shared_ptr<PeerAddress> peer = std::make_shared<PeerAddress>();
  audio_engine::RunFlag run = std::make_shared<std::atomic<bool>>(true);
  std::optional<ringbuf::RingProducer> capture;
  CaptureHome home;
  UdpSocket own_handle;  // the test's handle on the sender's socket

 private:
  std::optional<ringbuf::RingConsumer> consumer_;
  std::thread thread_;
};

// The first four bytes of an audio datagram, read little-endian, are its sequence number.
std::uint32_t sequence_of(const Received& r) { return read_u32_le(r.bytes.data()); }

// Lengths are 5 header bytes plus 4 bytes per sample, with up to 64 frames per packet. For
// example, stereo 300 samples split as 128, 128 and 44, giving 517, 517 and 181 bytes. Stereo 130
// splits as 128 and 2, giving 517 and 13.
TEST(Sender, DrainsTheRingInPacketsOfUpTo64Frames) {
  struct Case {
    std::uint32_t channel_cell;
    std::size_t queued;
    std::vector<std::size_t> lengths;
    std::uint8_t channel_byte;
  };
  const Case cases[] = {
      {2, 300, {517, 517, 181}, 2},
      {1, 150, {261, 261, 93}, 1},
      {0, 100, {261, 149}, 1},   // 0 reads as mono
      {5, 130, {517, 13}, 2},    // above 2 reads as stereo
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channel_cell);
    SenderRig rig(c.channel_cell);
    std::vector<float> queued(c.queued);
    std::iota(queued.begin(), queued.end(), 1.0F);
    // Everything is queued before the thread starts, so the sender finds the whole backlog at
    // once.
    ASSERT_EQ(rig.capture->push(queued), c.queued);
    rig.start();

    std::vector<float> carried;
    for (std::size_t i = 0; i < c.lengths.size(); ++i) {
      const auto packet = receive(rig.bandmate);
      ASSERT_TRUE(packet);
      EXPECT_EQ(packet->bytes.size(), c.lengths[i]);
      const Datagram d = classify_datagram(packet->bytes);
      ASSERT_EQ(d.kind, DatagramKind::audio);
      EXPECT_EQ(d.sequence, i);
      EXPECT_EQ(packet->bytes[4], c.channel_byte);
      for (std::size_t k = 0; k < d.samples.size(); ++k) carried.push_back(d.samples[k]);
    }
    // Every queued sample arrives once, in order, across the packets.
    EXPECT_EQ(carried, queued);
    EXPECT_TRUE(wait_until([&] { return rig.counters->packets_sent.load() == c.lengths.size(); }));
    // No extra packet follows, not even an empty one.
    EXPECT_FALSE(receive(rig.bandmate, 100ms));
  }
}

// Sequence 0 is delivered, sequence 1 is refused, and the next delivered packet carries 2.
// packets_sent ends at 2 because the refused send is counted as an error, not as sent.
TEST(Sender, FailedSendUsesUpItsSequenceNumber) {
  log::LogCapture capture;
  SenderRig rig;
  rig.start();
  rig.push(10);
  ASSERT_TRUE(receive(rig.bandmate));

  // Broadcast without SO_BROADCAST: the system refuses the send.
  rig.set_peer(SocketAddressV4{{255, 255, 255, 255}, 9});
  rig.push(10);
  ASSERT_TRUE(wait_until([&] { return rig.counters->send_errors.load() == 1; }));
  EXPECT_EQ(rig.counters->last_send_error_code.load(), 13U);  // EACCES

  rig.set_peer(loopback(port_of(rig.bandmate)));
  rig.push(10);
  const auto packet = receive(rig.bandmate);
  ASSERT_TRUE(packet);
  EXPECT_EQ(sequence_of(*packet), 2U);
  EXPECT_TRUE(wait_until([&] { return rig.counters->packets_sent.load() == 2; }));  // counted after the send
  EXPECT_EQ(rig.counters->send_errors.load(), 1U);
  EXPECT_TRUE(capture.contains("Send FAILED seq=1 error=Permission denied (os error 13) peer_addr=255.255.255.255:9"));
}

// The queued repeat is consumed even though its send fails. The failure is only logged and never
// reaches send_errors.
TEST(Sender, ControlPacketThatCannotBeSentIsLostWithAWarning) {
  log::LogCapture capture;
  SenderRig rig;
  rig.set_peer(SocketAddressV4{{255, 255, 255, 255}, 9});
  rig.latency->control_code.store(2);
  rig.latency->control_repeats.store(1);
  rig.start();
  ASSERT_TRUE(ruvane::testing::wait_for_line(
      capture, "Could not send latency test control packet error=Permission denied (os error 13)",
      10s));
  EXPECT_EQ(rig.latency->control_repeats.load(), 0U);
  EXPECT_EQ(rig.counters->send_errors.load(), 0U);  // not an audio send
}

// Each control datagram is four 0xFF bytes, the byte 0x01, then the code's low byte.
// control_repeats counts down to zero, one datagram per pass.
TEST(Sender, SendsQueuedControlPacketsOnePerPass) {
  SenderRig rig;
  rig.latency->control_code.store(0x101);  // only the low byte is sent
  rig.latency->control_repeats.store(3);
  rig.start();
  for (int i = 0; i < 3; ++i) {
    const auto packet = receive(rig.bandmate);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->bytes, (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x01}));
  }
  EXPECT_FALSE(receive(rig.bandmate, 200ms));
  EXPECT_EQ(rig.latency->control_repeats.load(), 0U);
  EXPECT_EQ(rig.counters->packets_sent.load(), 0U);  // control packets are not audio

  // The audio packet still gets sequence 0 after three control packets.
  rig.push(1);  // and they use up no sequence number
  const auto audio = receive(rig.bandmate);
  ASSERT_TRUE(audio);
  EXPECT_EQ(sequence_of(*audio), 0U);
}

// The 300 ms idle before the generation change must not be measured as a send gap. A later 300 ms
// idle in the same generation must be measured.
TEST(Sender, FirstSendAfterAGenerationChangeDoesNotRaiseTheSendGap) {
  SenderRig rig;
  rig.start();
  rig.push(1);
  ASSERT_TRUE(receive(rig.bandmate));
  std::this_thread::sleep_for(300ms);
  rig.counters->generation.fetch_add(1);
  // Two control packets go out one a pass: the pass that sends the second
  // began after the generation changed, so it has seen the change before
  // the audio below is pushed.
  rig.latency->control_code.store(1);
  rig.latency->control_repeats.store(2);
  // Waiting for both control packets keeps the audio push from racing the sender's view of the new
  // generation.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(receive(rig.bandmate));
  rig.push(1);
  ASSERT_TRUE(receive(rig.bandmate));
  // The gap is raised before the packet is counted.
  ASSERT_TRUE(wait_until([&] { return rig.counters->packets_sent.load() == 2; }));
  EXPECT_EQ(rig.counters->max_send_gap_ms.load(), 0U);

  std::this_thread::sleep_for(300ms);
  rig.push(1);
  ASSERT_TRUE(receive(rig.bandmate));
  ASSERT_TRUE(wait_until([&] { return rig.counters->packets_sent.load() == 3; }));
  EXPECT_GE(rig.counters->max_send_gap_ms.load(), 300U);
}

// Each push waits for the ring to empty, so all 5002 packets carry exactly one sample: 5 + 4 = 9
// bytes. Among sequences 0 to 5001, only 0 to 3 and 5000 are logged.
TEST(Sender, LogsOnTheRhythmAndStartStop) {
  log::LogCapture capture;
  SenderRig rig;
  rig.start();
  for (int i = 0; i <= 5001; ++i) {
    rig.push(1);
    ASSERT_TRUE(wait_until([&] { return rig.capture->available() == 0; }));
  }
  ASSERT_TRUE(wait_until([&] { return rig.counters->packets_sent.load() == 5002; }));
  // Stopping first makes sure the "stopped" line is in the capture before it is read.
  rig.stop();

  std::vector<std::string> sent;
  for (const auto& line : capture.lines()) {
    if (line.find("Sent audio") == std::string::npos) continue;
    const auto at = line.find("seq=");
    sent.push_back(line.substr(at, line.find(' ', at) - at));
    EXPECT_NE(line.find(" read=1 bytes_sent=9 peak=0.25 peer_addr=127.0.0.1:"), std::string::npos) << line;
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"seq=0", "seq=1", "seq=2", "seq=3", "seq=5000"}));
  EXPECT_TRUE(capture.contains("Network sender started peer_addr=127.0.0.1:"));
  EXPECT_TRUE(capture.contains("Voice QoS enabled destination=127.0.0.1:"));
  EXPECT_TRUE(capture.contains("Network sender stopped"));
}

// There are two "enabled" lines for four packets: one for the first destination and one after the
// peer moves.
TEST(Sender, VoiceFlowIsSetUpOncePerDestination) {
  log::LogCapture capture;
  SenderRig rig;
  UdpSocket other = bind_loopback();
  rig.start();
  for (int i = 0; i < 3; ++i) {
    rig.push(1);
    ASSERT_TRUE(receive(rig.bandmate));
  }
  rig.set_peer(loopback(port_of(other)));
  rig.push(1);
  ASSERT_TRUE(receive(other));
  rig.stop();
  const auto lines = capture.lines();
  const auto enabled = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("Voice QoS enabled") != std::string::npos;
  });
  EXPECT_EQ(enabled, 2);
  EXPECT_TRUE(capture.contains("Voice QoS enabled destination=127.0.0.1:" + std::to_string(port_of(other))));
}

// The options are read from the duplicated handle after one packet has gone out, by which time the
// sender has set them.
TEST(Sender, MarksItsTrafficAsVoice) {
  SenderRig rig;
  rig.start();
  rig.push(1);
  ASSERT_TRUE(receive(rig.bandmate));
  int tos = 0, priority = 0;
  socklen_t length = sizeof tos;
  ASSERT_EQ(getsockopt(rig.own_handle.native_handle(), IPPROTO_IP, IP_TOS, &tos, &length), 0);
  length = sizeof priority;
  ASSERT_EQ(getsockopt(rig.own_handle.native_handle(), SOL_SOCKET, SO_PRIORITY, &priority, &length), 0);
  EXPECT_EQ(tos, 0xB8);  // DSCP EF
  // SO_PRIORITY 6 is expected alongside the TOS mark.
  EXPECT_EQ(priority, 6);
}

// After stop, samples pushed into the rig's producer become visible through the consumer in home.
// This shows the home holds the same ring.
TEST(Sender, GivesTheCaptureConsumerBackWhenItEnds) {
  SenderRig rig;
  rig.start();
  rig.stop();
  auto home = rig.home.lock();
  ASSERT_TRUE(home->has_value());
  rig.push(3);
  EXPECT_EQ((*home)->available(), 3U);
}

// The home already holds a 16-sample consumer from another ring. Its capacity remaining 16, rather
// than 4096, shows the sender did not overwrite it when it ended.
TEST(Sender, LeavesAnOccupiedHomeAlone) {
  SenderRig rig;
  auto [producer, consumer] = ringbuf::RingBuffer::create(16);
  rig.home.exchange(std::move(consumer));
  rig.start();
  rig.stop();
  EXPECT_EQ((*rig.home.lock())->capacity(), 16U);
}

}  // namespace
}  // namespace ruvane::net_audio
