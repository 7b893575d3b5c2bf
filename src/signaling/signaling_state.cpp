/*
 * Applies server messages to the shared SignalingStatus and manages the connect generation that
 * decides which connect may still finish. std::visit sends each message to the apply overload for
 * its kind; kinds without one fall to the generic template and change nothing. Candidates gather
 * each peer's distinct endpoint texts from SessionJoined and PeerEndpoint. Connect and disconnect
 * share abort_all_and_clear: it raises the generation under the task lock, aborts the running task
 * and every opening connect, then empties the record; the value returned to a connect is its
 * ticket, which signaling_connect_wanted compares against the current generation.
 */
#include "signaling/signaling_state.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace ruvane::signaling {
namespace {

void apply(SignalingStatus& status, SessionJoined&& joined) {
  status.connected = true;
  status.peer_id = joined.peer_id;
  // Candidates are added before the move below, while joined.members still holds the list.
  for (const PeerInfo& member : joined.members) {
    if (member.endpoint) add_candidate_endpoint(status, member.peer_id, member.display_name, *member.endpoint);
  }
  status.members = std::move(joined.members);
  status.error.reset();
}

void apply(SignalingStatus& status, PeerJoined&& joined) {
  status.members.push_back(PeerInfo{joined.peer_id, std::move(joined.display_name), std::nullopt});
}

void apply(SignalingStatus& status, PeerLeft&& left) {
  // A leaving peer loses both its member entry and its candidate endpoints.
  std::erase_if(status.members, [&](const PeerInfo& m) { return m.peer_id == left.peer_id; });
  std::erase_if(status.candidates, [&](const PeerCandidate& c) { return c.peer_id == left.peer_id; });
}

void apply(SignalingStatus& status, PeerEndpoint&& endpoint) {
  std::string display_name;
  // An endpoint for a peer not in members is still kept as a candidate, with an empty display name
  // for now.
  const auto member = std::ranges::find(status.members, endpoint.peer_id, &PeerInfo::peer_id);
  if (member != status.members.end()) {
    member->endpoint = endpoint.endpoint;
    display_name = member->display_name;
  }
  add_candidate_endpoint(status, endpoint.peer_id, display_name, endpoint.endpoint);
}

void apply(SignalingStatus& status, Error&& error) { status.error = std::move(error.message); }

// Every other kind is dropped.
template <typename Other>
void apply(SignalingStatus&, Other&&) {}

}  // namespace

void apply_signal_message_locked(SignalingStatus& status, SignalMessage message) {
  std::visit([&status](auto&& variant) { apply(status, std::move(variant)); }, std::move(message));
}

void apply_signal_message(SessionRecord& session, SignalMessage message) {
  auto locked = session.lock();
  apply_signal_message_locked(*locked, std::move(message));
}

void add_candidate_endpoint(SignalingStatus& status, std::uint64_t peer_id, std::string_view display_name,
                            const SocketAddress& address) {
  std::string text = net_text::to_string(address);
  const auto entry = std::ranges::find(status.candidates, peer_id, &PeerCandidate::peer_id);
  if (entry == status.candidates.end()) {
    status.candidates.push_back(PeerCandidate{peer_id, std::string(display_name), {std::move(text)}});
    return;
  }
  if (std::ranges::find(entry->endpoints, text) == entry->endpoints.end()) {
    entry->endpoints.push_back(std::move(text));
  }
  // A name arriving later fills a candidate first recorded without one, but never replaces an
  // existing name.
  if (entry->display_name.empty()) entry->display_name = display_name;
}

SignalingStatus signaling_snapshot(SignalingState& state) { return state.session->copy(); }

namespace {

// Raises the generation, aborts what runs and what is on its way, and
// empties the record; returns the new generation. The aborts only ask: none
// of them waits. Any thread; not real-time safe (takes both locks, one
// after the other).
std::uint64_t abort_all_and_clear(SignalingState& state) {
  // Handles are collected under the lock and aborted only after it is released, so no abort runs
  // while the task lock is held.
  std::vector<std::shared_ptr<TaskHandle>> aborted;
  std::uint64_t generation = 0;
  {
    auto slot = state.task.lock();
    // After this increment, any ticket taken earlier no longer equals the generation, so that
    // connect gives up at its next check.
    generation = ++slot->generation;
    if (slot->running) aborted.push_back(std::exchange(slot->running, nullptr));
    for (const std::weak_ptr<TaskHandle>& opening : slot->opening) {
      // Connects that have already ended leave expired entries, which are skipped here.
      if (auto connect = opening.lock()) aborted.push_back(std::move(connect));
    }
    slot->opening.clear();
  }
  for (const auto& task : aborted) task->abort();
  *state.session->lock() = SignalingStatus{};
  return generation;
}

}  // namespace

void signaling_disconnect(SignalingState& state) { abort_all_and_clear(state); }

std::uint64_t begin_signaling_connect(SignalingState& state) { return abort_all_and_clear(state); }

bool signaling_connect_wanted(SignalingState& state, std::uint64_t ticket) {
  return state.task.lock()->generation == ticket;
}

}  // namespace ruvane::signaling
