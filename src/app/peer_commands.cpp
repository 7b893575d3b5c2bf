// connect_peer, prepare_auto_connect, connect_discovered_peer, disconnect_peer.
#include <array>

#include "app/command_table.hpp"
#include "app/replies.hpp"
#include "audio_engine/status_records.hpp"
#include "net_audio/peer_connection.hpp"

namespace ruvane::app {

namespace {

// The arguments are checked in order, and the first failure rejects the call. The peer
// connection's outcome then answers null or its error text.
void connect_peer(CommandContext& context, const Arguments& arguments, const Responder& responder) {
  const auto peer_ip = arguments.text("peerIp");
  if (!peer_ip) return responder.reject(peer_ip.error());
  const auto listen_port = arguments.port("listenPort");
  if (!listen_port) return responder.reject(listen_port.error());
  answer(responder, net_audio::connect_peer(*context.engine, *peer_ip, *listen_port));
}

// Resolves with the JSON form of the prepared auto-connect result, or rejects with its error text.
void prepare_auto_connect(CommandContext& context, const Arguments&, const Responder& responder) {
  auto result = net_audio::prepare_auto_connect(*context.engine, context.stun_settings);
  if (!result) return responder.reject(std::move(result.error()));
  responder.resolve(audio_engine::to_json(*result));
}

void connect_discovered_peer(CommandContext& context, const Arguments& arguments, const Responder& responder) {
  const auto endpoint = arguments.text("peerEndpoint");
  if (!endpoint) return responder.reject(endpoint.error());
  answer(responder, net_audio::connect_discovered_peer(*context.engine, *endpoint));
}

// Always resolves with null once the disconnect returns; end_page_sessions counts any other answer
// as unexpected.
void disconnect_peer(CommandContext& context, const Arguments&, const Responder& responder) {
  net_audio::disconnect_peer(*context.engine);
  responder.resolve(null_reply);
}

// peer_commands() returns a span over this constexpr array, so the span stays valid for the whole
// run.
constexpr std::array commands{
    Command{"connect_peer", connect_peer},
    Command{"prepare_auto_connect", prepare_auto_connect},
    Command{"connect_discovered_peer", connect_discovered_peer},
    Command{"disconnect_peer", disconnect_peer},
};

}  // namespace

std::span<const Command> peer_commands() { return commands; }

}  // namespace ruvane::app
