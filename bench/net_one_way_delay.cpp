// One-way delay of the peer stream on loopback, from the sender's pop of a
// block to the receiver's push of it, beside a plain UDP ping-pong.
//
// Engine: engine A streams to engine B (both connected by connect_peer).
// The benchmark thread plays A's and B's audio callbacks: it pushes one
// 64-sample block into A's capture ring, spins until A's sender has popped
// it (the ring's read position moves after the copy), then spins until B's
// receiver has pushed it into B's playback ring. The delay counted is the
// time between those two observations: packet build, send call, loopback,
// receiver wake-up, order check and push.
//
// Ping-pong: one datagram of the same size (261 bytes) to an echo thread
// and back; half the round trip is its one-way figure.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>
#include <vector>

#include "audio_engine/audio_engine_state.hpp"
#include "net_audio/peer_connection.hpp"
#include "net_audio/udp_socket.hpp"

namespace {

using namespace ruvane;
using Clock = std::chrono::steady_clock;
using net_audio::SocketAddressV4;
using net_audio::UdpSocket;

constexpr int samples_per_run = 5000;

SocketAddressV4 loopback(std::uint16_t port) { return SocketAddressV4{{127, 0, 0, 1}, port}; }

std::uint16_t free_port() {
  auto socket = UdpSocket::bind(SocketAddressV4{{127, 0, 0, 1}, 0});
  return socket->local_address()->port;
}

void report(benchmark::State& state, std::vector<double> micros) {
  std::sort(micros.begin(), micros.end());
  const auto at = [&](double q) { return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))]; };
  state.counters["median_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = micros.back();
}

struct Engine {
  audio_engine::AudioEngineState state;
  std::optional<ringbuf::RingProducer> capture;
  std::optional<ringbuf::RingConsumer> playback;
  Engine() {
    auto [cp, cc] = ringbuf::RingBuffer::create(4096);
    auto [pp, pc] = ringbuf::RingBuffer::create(4096);
    state.capture_consumer.exchange(std::move(cc));
    state.playback_producer.exchange(std::move(pp));
    capture.emplace(std::move(cp));
    playback.emplace(std::move(pc));
  }
  ~Engine() { net_audio::disconnect_peer(state); }
};

void BM_EngineSenderPopToReceiverPush(benchmark::State& state) {
  Engine a, b;
  const std::uint16_t port_a = free_port(), port_b = free_port();
  if (!net_audio::connect_peer(a.state, loopback(port_b).to_string(), port_a) ||
      !net_audio::connect_peer(b.state, loopback(port_a).to_string(), port_b)) {
    state.SkipWithError("connect_peer failed");
    return;
  }
  const std::vector<float> block(64, 0.5F);
  std::array<float, 4096> played{};
  std::vector<double> micros;
  micros.reserve(samples_per_run);

  for (auto _ : state) {
    for (int i = 0; i < samples_per_run; ++i) {
      a.capture->push(block);
      while (a.capture->available() != 0) {
      }
      const auto popped = Clock::now();
      while (b.playback->available() < block.size()) {
      }
      const auto pushed = Clock::now();
      b.playback->pop(played);
      micros.push_back(std::chrono::duration<double, std::micro>(pushed - popped).count());
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }
  report(state, std::move(micros));
  state.counters["gaps"] = b.state.counters->sequence_gaps.load();
}
BENCHMARK(BM_EngineSenderPopToReceiverPush)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PlainUdpPingPongOneWay(benchmark::State& state) {
  auto pinger = UdpSocket::bind(SocketAddressV4{{127, 0, 0, 1}, 0});
  auto echo = UdpSocket::bind(SocketAddressV4{{127, 0, 0, 1}, 0});
  const SocketAddressV4 echo_address = *echo->local_address();
  const SocketAddressV4 pinger_address = *pinger->local_address();
  (void)echo->set_read_timeout(std::chrono::milliseconds(100));
  std::atomic<bool> running{true};
  std::thread echo_thread([&] {
    std::array<std::uint8_t, 2048> buffer{};
    while (running) {
      if (auto got = echo->receive_from(buffer)) {
        (void)echo->send_to(std::span(buffer.data(), got->length), pinger_address);
      }
    }
  });

  const std::vector<std::uint8_t> datagram(261, 0x42);
  std::array<std::uint8_t, 2048> buffer{};
  std::vector<double> micros;
  micros.reserve(samples_per_run);
  for (auto _ : state) {
    for (int i = 0; i < samples_per_run; ++i) {
      const auto sent = Clock::now();
      (void)pinger->send_to(datagram, echo_address);
      (void)pinger->receive_from(buffer);
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count() / 2);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }
  running = false;
  echo_thread.join();
  report(state, std::move(micros));
}
BENCHMARK(BM_PlainUdpPingPongOneWay)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
