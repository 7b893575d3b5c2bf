// parse_signal_message on a SessionJoined with ten members, and the JSON
// reply of a full SignalingStatus (what signaling_status writes every 50 ms
// on the jam screen).
#include <benchmark/benchmark.h>

#include <string>

#include "signaling/signal_message.hpp"
#include "signaling/signaling_status.hpp"

namespace {

using namespace ruvane::signaling;

// Dereferences the parse result without a check, so every text passed here must parse as a socket
// address.
SocketAddress address(const std::string& text) { return *ruvane::net_text::parse_socket_address(text); }

std::string session_joined_with_ten_members() {
  SessionJoined joined{11, {}};
  for (std::uint64_t i = 1; i <= 10; ++i) {
    std::optional<SocketAddress> endpoint;
    if (i % 3 == 1) endpoint = address("192.168.1." + std::to_string(i) + ":5000" + std::to_string(i % 10));
    if (i % 3 == 2) endpoint = address("[2001:db8::" + std::to_string(i) + "]:40000");
    joined.members.push_back(PeerInfo{i, "Member " + std::to_string(i), endpoint});
  }
  return write_signal_message(joined);
}

void BM_ParseSessionJoinedTenMembers(benchmark::State& state) {
  // The frame is written once, outside the loop, so only parsing is timed, and the byte rate
  // counts the whole frame on each iteration.
  const std::string frame = session_joined_with_ten_members();
  for (auto _ : state) {
    auto message = parse_signal_message(frame);
    benchmark::DoNotOptimize(message);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.size()));
}
BENCHMARK(BM_ParseSessionJoinedTenMembers);

void BM_SerializeFullSignalingStatus(benchmark::State& state) {
  SignalingStatus status;
  status.connected = true;
  status.peer_id = 11;
  for (std::uint64_t i = 1; i <= 10; ++i) {
    status.members.push_back(PeerInfo{i, "Member " + std::to_string(i), address("10.0.0." + std::to_string(i) + ":5000")});
    status.candidates.push_back(PeerCandidate{
        i, "Member " + std::to_string(i),
        {"10.0.0." + std::to_string(i) + ":5000", "203.0.113." + std::to_string(i) + ":62000",
         "[2001:db8::" + std::to_string(i) + "]:5000"}});
  }
  status.error = "unknown variant `Nope`, expected one of `JoinSession`, `SessionJoined` at line 1 column 14";
  // The status does not change between iterations, so the size kept from the last one stands for
  // all of them.
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string json = serialize_signaling_status(status);
    bytes = json.size();
    benchmark::DoNotOptimize(json);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_SerializeFullSignalingStatus);

}  // namespace
