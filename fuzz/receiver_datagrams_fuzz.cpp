// libFuzzer target: the receiver thread's step for one datagram, driven
// with a run of datagrams and events read from the fuzzer's bytes: the
// source check and address learning, classification, control codes, the
// order check, the channel fold and the push into a playback ring.
//
// A model beside the receiver predicts every datagram's effect and checks
// it on the shared records after each step:
// - exactly one outcome per datagram: stray, too short, control, late or
//   accepted, each moving only its own counter (stray_packets,
//   late_packets, packets_received; none for the other two), so that
//   accepted + late + stray + short + control equals what was fed;
// - the source check: the peer address is learned once per generation and
//   only before the first accepted packet; last_stray_src names a stray;
// - the order check: a packet at or ahead of the expected number is
//   accepted with the skipped numbers as gaps; one behind it is late (or,
//   with no gap, accepted as the start of a restarted stream);
// - the fold and push: the ring receives exactly the folded samples, as
//   far as it has room, and dropped_samples counts the rest;
// - the latency-test flags follow the control codes.
//
// The receiver's per-datagram step is private to receiver.cpp, so that
// file is compiled into this target.
#include "net_audio/receiver.cpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <vector>

namespace {

using namespace ruvane;
using net_audio::SocketAddressV4;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// The addresses datagrams come from: the session's first target, the same
// host on another port (a NAT's mapping), and two strangers.
constexpr SocketAddressV4 sources[] = {
    {{192, 0, 2, 1}, 30000}, {{192, 0, 2, 1}, 41000}, {{198, 51, 100, 7}, 30000}, {{203, 0, 113, 9}, 5}};

struct CounterSnapshot {
  std::uint32_t received, late, gaps, dropped, stray, recv_errors;

  explicit CounterSnapshot(const audio_engine::NetCounters& c)
      : received(c.packets_received.load()),
        late(c.late_packets.load()),
        gaps(c.sequence_gaps.load()),
        dropped(c.dropped_samples.load()),
        stray(c.stray_packets.load()),
        recv_errors(c.recv_errors.load()) {}
  friend bool operator==(const CounterSnapshot&, const CounterSnapshot&) = default;
};

struct LatencySnapshot {
  bool test_mode, responder_mode, peer_responding;
  std::uint32_t control_code, control_repeats;

  explicit LatencySnapshot(const audio_engine::LatencyTestState& l)
      : test_mode(l.test_mode.load()),
        responder_mode(l.responder_mode.load()),
        peer_responding(l.peer_responding.load()),
        control_code(l.control_code.load()),
        control_repeats(l.control_repeats.load()) {}
  friend bool operator==(const LatencySnapshot&, const LatencySnapshot&) = default;
};

float le_float(const std::uint8_t* bytes) {
  std::uint32_t bits = 0;
  for (int i = 3; i >= 0; --i) bits = (bits << 8U) | bytes[i];
  return std::bit_cast<float>(bits);
}

bool same_sample(float a, float b) {
  return (a != a && b != b) || std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

class Harness {
 public:
  Harness(std::size_t ring_capacity, std::uint32_t channels, bool own_test_running)
      : counters_(std::make_shared<audio_engine::NetCounters>()),
        latency_(std::make_shared<audio_engine::LatencyTestState>()),
        peer_(std::make_shared<audio_engine::PeerAddress>()),
        channels_(std::make_shared<std::atomic<std::uint32_t>>(channels)),
        rings_(ringbuf::RingBuffer::create(ring_capacity)),
        context_{.socket = net_audio::UdpSocket(),
                 .playback = std::move(rings_.first),
                 .peer = peer_,
                 .net_running = std::make_shared<std::atomic<bool>>(true),
                 .counters = counters_,
                 .latency = latency_,
                 .channels = channels_,
                 .home = nullptr},
        receiver_(context_) {
    peer_->address = sources[0];
    model_peer_ = sources[0];
    latency_->running.store(own_test_running);
  }

  void datagram(const SocketAddressV4& src, const std::vector<std::uint8_t>& bytes) {
    judge(src, bytes);
    // Only an accepted packet adds to the ring.
    check(rings_.second.available() == shadow_.size());
  }

 private:
  // Runs one datagram through the receiver and checks its outcome.
  void judge(const SocketAddressV4& src, const std::vector<std::uint8_t>& bytes) {
    ++fed_;
    const CounterSnapshot before(*counters_);
    const LatencySnapshot latency_before(*latency_);
    const std::uint32_t generation = counters_->generation.load();
    if (generation != model_generation_) {
      model_generation_ = generation;
      expected_.reset();
      learned_ = false;
    }

    // An exactly sized copy, so that a read past the datagram is caught.
    const std::vector<std::uint8_t> datagram(bytes);
    receiver_.handle(std::span(datagram), src);
    const CounterSnapshot after(*counters_);

    if (src != model_peer_) {
      if (!learned_ && before.received == 0) {
        learned_ = true;
        model_peer_ = src;
        check(net_audio::read_peer(*peer_) == src);
      } else {
        ++strays_;
        CounterSnapshot expected = before;
        expected.stray += 1;
        check(after == expected);
        check(LatencySnapshot(*latency_) == latency_before);
        check(*counters_->last_stray_src.lock() == src.to_string());
        check(net_audio::read_peer(*peer_) == model_peer_);
        return;
      }
    }
    check(net_audio::read_peer(*peer_) == model_peer_);

    if (datagram.size() < 5) {
      ++too_short_;
      check(after == before);
      check(LatencySnapshot(*latency_) == latency_before);
      return;
    }

    const std::uint32_t sequence = net_audio::read_u32_le(datagram.data());
    if (sequence == 0xFFFFFFFF) {
      ++control_;
      check(after == before);
      check_control(datagram, latency_before);
      return;
    }
    check(LatencySnapshot(*latency_) == latency_before);
    audio(datagram, sequence, before, after);
  }

 public:
  void retarget(const SocketAddressV4& address) {
    // What retarget_peer does to the records the receiver reads.
    {
      std::unique_lock lock(peer_->lock);
      peer_->address = address;
    }
    model_peer_ = address;
    for (auto* counter : {&counters_->packets_received, &counters_->sequence_gaps, &counters_->late_packets,
                          &counters_->dropped_samples, &counters_->max_recv_gap_ms}) {
      counter->store(0);
    }
    counters_->generation.fetch_add(1);
  }

  void set_channels(std::uint32_t channels) { channels_->store(channels); }

  void set_own_test_running(bool running) { latency_->running.store(running); }

  // The callback's side: plays `count` samples out of the ring.
  void consume(std::size_t count) {
    std::vector<float> out(count);
    const auto popped = static_cast<std::size_t>(rings_.second.pop(out));
    check(popped == std::min(count, shadow_.size()));
    for (std::size_t i = 0; i < popped; ++i) {
      check(same_sample(out[i], shadow_.front()));
      shadow_.pop_front();
    }
  }

  void finish() {
    consume(shadow_.size() + 1);
    check(fed_ == accepted_ + late_ + strays_ + too_short_ + control_);
    check(receiver_.recv_count() == accepted_);
  }

 private:
  void check_control(const std::vector<std::uint8_t>& datagram, const LatencySnapshot& before) {
    LatencySnapshot expected = before;
    if (datagram.size() >= 6) {
      switch (datagram[5]) {
        case 1:
          if (!latency_->running.load()) {
            expected.responder_mode = true;
            expected.test_mode = true;
            expected.control_code = 3;
            expected.control_repeats = 3;
          }
          break;
        case 2:
          if (before.responder_mode) {
            expected.responder_mode = false;
            expected.test_mode = false;
          }
          break;
        case 3:
          expected.peer_responding = true;
          break;
        default:
          break;
      }
    }
    check(LatencySnapshot(*latency_) == expected);
  }

  void audio(const std::vector<std::uint8_t>& datagram, std::uint32_t sequence, const CounterSnapshot& before,
             const CounterSnapshot& after) {
    const bool accepted = after.received == before.received + 1;
    CounterSnapshot expected = before;
    if (!accepted) {
      ++late_;
      expected.late += 1;
      check(after == expected);
      // Only a packet behind the expected number is late.
      check(expected_.has_value() && static_cast<std::int32_t>(sequence - *expected_) < 0);
      return;
    }
    ++accepted_;
    // Ahead of the expected number: the numbers skipped are gaps. Behind
    // it, only the start of a restarted stream is accepted, without a gap.
    std::uint32_t gaps = 0;
    if (expected_) {
      const auto d = static_cast<std::int32_t>(sequence - *expected_);
      if (d > 0) gaps = static_cast<std::uint32_t>(d);
    }
    expected_ = sequence + 1;

    // The fold, as the bandmate's channel byte and the local count ask.
    const std::uint8_t channel_byte = datagram[4];
    const unsigned packet_channels = channel_byte == 0 ? 1 : (channel_byte > 2 ? 2 : channel_byte);
    const std::uint32_t stored = channels_->load();
    const unsigned local_channels = stored == 0 ? 1 : (stored > 2 ? 2 : stored);
    const std::size_t n = (datagram.size() - 5) / 4;
    std::vector<float> samples;
    for (std::size_t i = 0; i < n; ++i) samples.push_back(le_float(&datagram[5 + 4 * i]));
    std::vector<float> folded;
    if (packet_channels == local_channels) {
      folded = samples;
    } else if (packet_channels == 2) {
      for (std::size_t i = 0; i + 1 < n; i += 2) folded.push_back((samples[i] + samples[i + 1]) * 0.5F);
    } else {
      for (const float s : samples) folded.insert(folded.end(), {s, s});
    }
    const std::size_t room = rings_.second.capacity() - shadow_.size();
    const std::size_t written = std::min(room, folded.size());
    shadow_.insert(shadow_.end(), folded.begin(), folded.begin() + static_cast<std::ptrdiff_t>(written));
    check(rings_.second.available() == shadow_.size());

    expected.received += 1;
    expected.dropped += static_cast<std::uint32_t>(folded.size() - written);
    expected.gaps += gaps;
    check(after == expected);
  }

  std::shared_ptr<audio_engine::NetCounters> counters_;
  std::shared_ptr<audio_engine::LatencyTestState> latency_;
  std::shared_ptr<audio_engine::PeerAddress> peer_;
  audio_engine::SharedWord channels_;
  std::pair<ringbuf::RingProducer, ringbuf::RingConsumer> rings_;
  net_audio::ReceiverContext context_;
  net_audio::Receiver receiver_;

  // The model.
  SocketAddressV4 model_peer_;
  std::uint32_t model_generation_ = 0;
  std::optional<std::uint32_t> expected_;
  bool learned_ = false;
  std::deque<float> shadow_;  // what the ring holds
  std::uint64_t fed_ = 0, accepted_ = 0, late_ = 0, strays_ = 0, too_short_ = 0, control_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::size_t ring_capacity = std::size_t{1} << input.ConsumeIntegralInRange(0, 11);
  Harness harness(ring_capacity, input.ConsumeIntegralInRange<std::uint32_t>(0, 3), input.ConsumeBool());

  std::uint32_t next_sequence = 0;
  for (int step = 0; step < 256 && input.remaining_bytes() > 0; ++step) {
    switch (input.ConsumeIntegralInRange(0, 7)) {
      case 0: {  // any bytes, up to the receive buffer's size
        const SocketAddressV4& src = sources[input.ConsumeIntegralInRange(0, 3)];
        const auto length = input.ConsumeIntegralInRange<std::size_t>(0, net_audio::receive_buffer_bytes);
        harness.datagram(src, input.ConsumeBytes<std::uint8_t>(length));
        break;
      }
      case 1:
      case 2: {  // an audio packet numbered near the stream's own count
        const SocketAddressV4& src = sources[input.ConsumeIntegralInRange(0, 3)];
        next_sequence += static_cast<std::uint32_t>(input.ConsumeIntegralInRange<std::int32_t>(-4, 4));
        std::vector<std::uint8_t> packet(5);
        net_audio::write_u32_le(packet.data(), next_sequence++);
        packet[4] = input.ConsumeIntegralInRange<std::uint8_t>(0, 3);
        const auto samples = input.ConsumeIntegralInRange<std::size_t>(0, 130);
        for (const std::uint8_t b : input.ConsumeBytes<std::uint8_t>(4 * samples + input.ConsumeIntegralInRange(0, 3))) {
          packet.push_back(b);
        }
        harness.datagram(src, packet);
        break;
      }
      case 3: {  // a control packet
        const SocketAddressV4& src = sources[input.ConsumeIntegralInRange(0, 3)];
        std::vector<std::uint8_t> packet{0xFF, 0xFF, 0xFF, 0xFF, 0x01};
        if (input.ConsumeBool()) packet.push_back(input.ConsumeIntegralInRange<std::uint8_t>(0, 4));
        harness.datagram(src, packet);
        break;
      }
      case 4:
        harness.retarget(sources[input.ConsumeIntegralInRange(0, 3)]);
        break;
      case 5:
        harness.consume(input.ConsumeIntegralInRange<std::size_t>(0, 2 * ring_capacity));
        break;
      case 6:
        harness.set_channels(input.ConsumeIntegralInRange<std::uint32_t>(0, 3));
        break;
      case 7:
        harness.set_own_test_running(input.ConsumeBool());
        break;
    }
  }
  harness.finish();
  return 0;
}
