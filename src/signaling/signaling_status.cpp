/*
 * Renders the session view as JSON text through one json::Writer. serialize_signaling_status
 * writes the top-level object in a fixed key order and hands each member to write_peer_info and
 * each candidate to write_peer_candidate, then takes the finished text. An absent peer_id becomes
 * JSON null, and endpoints keep their stored order.
 */
#include "signaling/signaling_status.hpp"

namespace ruvane::signaling {

void write_peer_candidate(json::Writer& out, const PeerCandidate& candidate) {
  out.begin_object().key("peer_id").unsigned_integer(candidate.peer_id);
  out.key("display_name").string(candidate.display_name).key("endpoints").begin_array();
  for (const std::string& endpoint : candidate.endpoints) out.string(endpoint);
  out.end_array().end_object();
}

std::string serialize_signaling_status(const SignalingStatus& status) {
  json::Writer out;
  out.begin_object().key("connected").boolean(status.connected).key("peer_id");
  if (status.peer_id) {
    out.unsigned_integer(*status.peer_id);
  } else {
    out.null();
  }
  out.key("members").begin_array();
  for (const PeerInfo& member : status.members) write_peer_info(out, member);
  out.end_array().key("candidates").begin_array();
  for (const PeerCandidate& candidate : status.candidates) write_peer_candidate(out, candidate);
  out.end_array().key("error").optional_string(status.error).end_object();
  return out.take();
}

}  // namespace ruvane::signaling
