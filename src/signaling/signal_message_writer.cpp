/*
 * Turns a SignalMessage into JSON text: one object whose "type" key holds the variant's name,
 * followed by that variant's own fields, written by the write_fields overload that std::visit
 * picks for the held alternative. Peer lists become arrays of objects made by write_peer_info, and
 * socket addresses go out as text through net_text::to_string. The key names and the shape of each
 * variant match what the reader in signal_message_reader.cpp expects for the same tag.
 */
#include "signaling/signal_message.hpp"

#include <type_traits>

namespace ruvane::signaling {
namespace {

void write_peer_list(json::Writer& out, const std::vector<PeerInfo>& peers) {
  out.begin_array();
  for (const PeerInfo& peer : peers) write_peer_info(out, peer);
  out.end_array();
}

void write_fields(json::Writer& out, const JoinSession& m) {
  out.key("band_id").string(m.band_id).key("member_id").string(m.member_id);
  out.key("display_name").string(m.display_name);
}
void write_fields(json::Writer& out, const SessionJoined& m) {
  out.key("peer_id").unsigned_integer(m.peer_id).key("members");
  write_peer_list(out, m.members);
}
void write_fields(json::Writer& out, const CreateBand& m) {
  out.key("name").string(m.name).key("display_name").string(m.display_name);
}
void write_fields(json::Writer& out, const BandCreated& m) {
  out.key("band_id").string(m.band_id).key("invite_code").string(m.invite_code);
}
void write_fields(json::Writer& out, const JoinBand& m) {
  out.key("invite_code").string(m.invite_code).key("display_name").string(m.display_name);
}
void write_fields(json::Writer& out, const JoinedBand& m) {
  out.key("band_id").string(m.band_id).key("peer_id").unsigned_integer(m.peer_id).key("members");
  write_peer_list(out, m.members);
}
void write_fields(json::Writer& out, const PeerJoined& m) {
  out.key("peer_id").unsigned_integer(m.peer_id).key("display_name").string(m.display_name);
}
void write_fields(json::Writer& out, const PeerLeft& m) { out.key("peer_id").unsigned_integer(m.peer_id); }
void write_fields(json::Writer& out, const Offer& m) {
  out.key("peer_id").unsigned_integer(m.peer_id).key("endpoint").string(net_text::to_string(m.endpoint));
}
void write_fields(json::Writer& out, const PeerEndpoint& m) {
  out.key("peer_id").unsigned_integer(m.peer_id).key("endpoint").string(net_text::to_string(m.endpoint));
}
// Variants without fields write nothing here, so their whole message is just {"type": name}.
void write_fields(json::Writer&, const StartJam&) {}
void write_fields(json::Writer& out, const JamStarted& m) {
  out.key("peers");
  write_peer_list(out, m.peers);
}
void write_fields(json::Writer&, const StopJam&) {}
void write_fields(json::Writer&, const JamStopped&) {}
void write_fields(json::Writer& out, const Error& m) { out.key("message").string(m.message); }

}  // namespace

// The alternative's index picks the name, so signal_message_names must list names in the same
// order as SignalMessage's alternatives; the reader maps a name back to that same index as its
// tag.
std::string_view variant_name(const SignalMessage& message) noexcept {
  return signal_message_names[message.index()];
}

void write_peer_info(json::Writer& out, const PeerInfo& info) {
  out.begin_object().key("peer_id").unsigned_integer(info.peer_id).key("display_name").string(info.display_name);
  // "endpoint" is written even when empty, as null, which read_optional_address turns back into an
  // empty optional.
  out.key("endpoint");
  if (info.endpoint) {
    out.string(net_text::to_string(*info.endpoint));
  } else {
    out.null();
  }
  out.end_object();
}

std::string write_signal_message(const SignalMessage& message) {
  json::Writer out;
  // "type" always comes first here, though the reader accepts it at any position.
  out.begin_object().key("type").string(variant_name(message));
  std::visit([&out](const auto& variant) { write_fields(out, variant); }, message);
  out.end_object();
  return out.take();
}

}  // namespace ruvane::signaling
