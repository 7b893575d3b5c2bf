// Recording stand-ins for the operations that would open audio sessions,
// sockets and connections (see command_operations.hpp).
#include "command_operations.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "audio_engine/audio_session.hpp"
#include "audio_engine/driver_scan.hpp"
#include "latency_test/latency_test_commands.hpp"
#include "net_audio/peer_connection.hpp"
#include "signaling/signaling_connection.hpp"
#include "stun/stun_client.hpp"

namespace ruvane::fuzz {

OperationLog& operation_log() {
  static OperationLog log;
  return log;
}

namespace {

// Notes the call; true when the operation is to fail.
bool record(OperationCall call) {
  // The append and the read of the fail flag share one locked section, so a recorded call and its
  // failure decision always match.
  OperationLog& log = operation_log();
  std::lock_guard guard(log.lock);
  log.calls.push_back(std::move(call));
  return log.fail;
}

std::expected<void, std::string> outcome(OperationCall call) {
  if (record(std::move(call))) return std::unexpected(std::string(failure_text));
  return {};
}

// The one fixed success result returned by both prepare_auto_connect and run_stun_test.
audio_engine::StunResult sample_stun_result() {
  return {.public_ip = "203.0.113.5",
          .public_port = 40000,
          .local_ip = "192.168.1.20",
          .local_ips = {"192.168.1.20"},
          .local_port = 40000,
          .nat_type = "full_cone",
          .server_used = "stun.example:3478"};
}

}  // namespace
}  // namespace ruvane::fuzz

namespace ruvane::audio_engine {

std::expected<std::vector<std::string>, std::string> list_asio_drivers(const direct_asio::MakeAsioHost&) {
  // The single name holds double quotes, so the success reply passes the fuzz target's JSON parse
  // check only if the quotes come out escaped.
  if (fuzz::record({.operation = "list_asio_drivers"})) return std::unexpected(std::string(fuzz::failure_text));
  return std::vector<std::string>{"Dummy \"driver\""};
}

std::expected<void, std::string> start_audio(AudioEngineState&, const direct_asio::MakeAsioHost&) {
  return fuzz::outcome({.operation = "start_audio"});
}

// Like disconnect_peer, stop_latency_test and latency_test_status, this records the call and
// ignores the fail flag. That matches the target's cannot_fail list, which expects these to answer
// ok even when operations fail.
void stop_audio(AudioEngineState&) { fuzz::record({.operation = "stop_audio"}); }

}  // namespace ruvane::audio_engine

namespace ruvane::net_audio {

std::expected<void, std::string> connect_peer(audio_engine::AudioEngineState&, std::string_view peer_ip,
                                              std::uint16_t listen_port) {
  // The peer text and port are recorded so the target can compare them with the argument object's
  // peerIp and listenPort.
  return fuzz::outcome({.operation = "connect_peer", .texts = {std::string(peer_ip)}, .port = listen_port});
}

std::expected<audio_engine::StunResult, std::string> prepare_auto_connect(audio_engine::AudioEngineState&,
                                                                         const stun::StunSettings&) {
  if (fuzz::record({.operation = "prepare_auto_connect"})) return std::unexpected(std::string(fuzz::failure_text));
  return fuzz::sample_stun_result();
}

std::expected<void, std::string> connect_discovered_peer(audio_engine::AudioEngineState&,
                                                         std::string_view peer_endpoint) {
  return fuzz::outcome({.operation = "connect_discovered_peer", .texts = {std::string(peer_endpoint)}});
}

void disconnect_peer(audio_engine::AudioEngineState&) { fuzz::record({.operation = "disconnect_peer"}); }

}  // namespace ruvane::net_audio

namespace ruvane::latency_test {

std::expected<void, std::string> start_latency_test(audio_engine::AudioEngineState&) {
  return fuzz::outcome({.operation = "start_latency_test"});
}

void stop_latency_test(audio_engine::AudioEngineState&) { fuzz::record({.operation = "stop_latency_test"}); }

audio_engine::LatencyTestStatus latency_test_status(audio_engine::AudioEngineState&) {
  fuzz::record({.operation = "latency_test_status"});
  return {};
}

}  // namespace ruvane::latency_test

namespace ruvane::stun {

std::expected<audio_engine::StunResult, std::string> run_stun_test(const StunSettings&) {
  if (fuzz::record({.operation = "run_stun_test"})) return std::unexpected(std::string(fuzz::failure_text));
  return fuzz::sample_stun_result();
}

}  // namespace ruvane::stun

namespace ruvane::signaling {

boost::asio::awaitable<bool> signaling_connect(SignalingState&, const SignalingConnectArgs& args, std::uint64_t,
                                               std::string& failure) {
  // Records the five texts in a fixed order and the endpoint list separately. The target checks
  // them in that same order.
  const bool fail = fuzz::record({.operation = "signaling_connect",
                                  .texts = {args.signal_url, args.band_id, args.member_id, args.display_name,
                                            args.public_endpoint},
                                  .list = args.local_endpoints});
  // The failure text is written only on failure. The coroutine's result is its negation, and the
  // target expects that text as the error body.
  if (fail) failure = fuzz::failure_text;
  co_return !fail;
}

}  // namespace ruvane::signaling
