#pragma once
// A relay between two hosts on loopback: host A streams to face_a(), host B
// to face_b(), and every datagram goes on to the other host from the other
// face, so each host sees its datagrams come from the address it streams
// to. While control datagrams are held, they wait in the relay and go on
// when released; audio flows all the time.

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "support/net_testing.hpp"

namespace ruvane::latency_test::testing {

class UdpRelay {
 public:
  UdpRelay()
      : face_a_(net_audio::testing::bind_loopback()), face_b_(net_audio::testing::bind_loopback()) {}
  UdpRelay(const UdpRelay&) = delete;
  UdpRelay& operator=(const UdpRelay&) = delete;
  ~UdpRelay() {
    stop_.store(true);
    for (auto& thread : threads_) thread.join();
  }

  std::uint16_t face_a() const { return net_audio::testing::port_of(face_a_); }
  std::uint16_t face_b() const { return net_audio::testing::port_of(face_b_); }

  // Starts forwarding to the hosts' listening ports.
  void start(std::uint16_t port_a, std::uint16_t port_b) {
    threads_.emplace_back([this, port_b] { forward(face_a_, face_b_, port_b); });
    threads_.emplace_back([this, port_a] { forward(face_b_, face_a_, port_a); });
  }

  void hold_control() { hold_.store(true); }
  void release_control() { hold_.store(false); }

  // Control datagrams forwarded so far, both ways.
  int control_forwarded() const { return control_forwarded_.load(); }

 private:
  static bool is_control(const std::vector<std::uint8_t>& datagram) {
    return datagram.size() >= 4 && datagram[0] == 0xFF && datagram[1] == 0xFF && datagram[2] == 0xFF &&
           datagram[3] == 0xFF;
  }

  void forward(const net_audio::UdpSocket& from_face, const net_audio::UdpSocket& to_face,
               std::uint16_t to_port) {
    auto in = from_face.duplicate().value();
    auto out = to_face.duplicate().value();
    (void)in.set_read_timeout(std::chrono::milliseconds(2));
    const auto destination = net_audio::testing::loopback(to_port);
    std::vector<std::vector<std::uint8_t>> held;
    std::vector<std::uint8_t> buffer(4096);
    while (!stop_.load()) {
      if (!hold_.load()) {
        for (const auto& datagram : held) send(out, datagram, destination);
        held.clear();
      }
      auto got = in.receive_from(buffer);
      if (!got) continue;
      std::vector<std::uint8_t> datagram(buffer.begin(),
                                         buffer.begin() + static_cast<std::ptrdiff_t>(got->length));
      if (is_control(datagram) && hold_.load()) {
        held.push_back(std::move(datagram));
      } else {
        send(out, datagram, destination);
      }
    }
  }

  void send(const net_audio::UdpSocket& out, const std::vector<std::uint8_t>& datagram,
            const net_audio::SocketAddressV4& destination) {
    if (is_control(datagram)) control_forwarded_.fetch_add(1);
    (void)out.send_to(datagram, destination);
  }

  net_audio::UdpSocket face_a_;
  net_audio::UdpSocket face_b_;
  std::atomic<bool> hold_{false};
  std::atomic<bool> stop_{false};
  std::atomic<int> control_forwarded_{0};
  std::vector<std::thread> threads_;
};

}  // namespace ruvane::latency_test::testing
