#pragma once
// The signaling client's state object and the operations on the session
// record: applying a received message, merging a discovered endpoint,
// taking a snapshot, and disconnecting.
//
// Locks: the session lock (inside SessionRecord) and the task lock are
// separate and never held together.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "common/guarded.hpp"
#include "signaling/signal_message.hpp"
#include "signaling/signaling_status.hpp"

namespace ruvane::signaling {

// The session record behind its lock; shared by the state object and the
// running connection task.
using SessionRecord = Guarded<SignalingStatus>;

// The handle of a connection task, through which its owner aborts it.
class TaskHandle {
 public:
  virtual ~TaskHandle() = default;
  // Requests the abort and returns at once. From the moment this returns,
  // the task changes the session record no more. Any thread; not real-time
  // safe. Aborting a finished task has no effect.
  virtual void abort() = 0;
};

// One per process; lives until the process ends.
struct SignalingState {
  std::shared_ptr<SessionRecord> session = std::make_shared<SessionRecord>();
  Guarded<std::shared_ptr<TaskHandle>> task;  // the running connection task, or none
};

// Applies one received message under the session lock. Any thread.
void apply_signal_message(SessionRecord& session, SignalMessage message);
// The same on a record whose lock the caller holds.
void apply_signal_message_locked(SignalingStatus& status, SignalMessage message);

// Merges one endpoint of a peer into `candidates`; the caller holds the
// session lock.
void add_candidate_endpoint(SignalingStatus& status, std::uint64_t peer_id, std::string_view display_name,
                            const SocketAddress& address);

// A full copy of the record, taken under the session lock. Any thread.
SignalingStatus signaling_snapshot(SignalingState& state);

// Aborts the running connection task, if any (without waiting for it), then
// empties the record. Any thread.
void signaling_disconnect(SignalingState& state);

}  // namespace ruvane::signaling
