#pragma once
// The session view: what the signaling client knows about the band's
// current session, and its JSON reply form.
//
// Pure values and functions; any thread; not real-time safe (they allocate).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/writer.hpp"
#include "signaling/signal_message.hpp"

namespace ruvane::signaling {

// One peer's discovered audio endpoints.
struct PeerCandidate {
  std::uint64_t peer_id = 0;
  // As known when the entry was made; an empty one is filled in later.
  std::string display_name;
  // Socket-address texts, pairwise distinct, in arrival order; never empty.
  std::vector<std::string> endpoints;

  friend bool operator==(const PeerCandidate&, const PeerCandidate&) = default;
};

struct SignalingStatus {
  bool connected = false;              // from SessionJoined until the task ends
  std::optional<std::uint64_t> peer_id;  // own id, from the last SessionJoined
  std::vector<PeerInfo> members;
  std::vector<PeerCandidate> candidates;  // one entry per peer id
  std::optional<std::string> error;       // the last error

  friend bool operator==(const SignalingStatus&, const SignalingStatus&) = default;
};

// {"peer_id":N,"display_name":"...","endpoints":["..."]}
void write_peer_candidate(json::Writer& out, const PeerCandidate& candidate);

// {"connected":B,"peer_id":N|null,"members":[...],"candidates":[...],"error":"..."|null}
std::string serialize_signaling_status(const SignalingStatus& status);

}  // namespace ruvane::signaling
