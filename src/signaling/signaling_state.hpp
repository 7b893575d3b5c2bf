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
#include <vector>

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

// What runs or is on its way, behind the task lock.
struct TaskSlot {
  std::shared_ptr<TaskHandle> running;  // the connection task, or none
  // Raised by every disconnect and by every new connect. A connect keeps the
  // value it was asked under (its ticket) and starts its task only while the
  // value is unchanged: a later disconnect or connect wins over it.
  std::uint64_t generation = 0;
  // Connects still opening their WebSocket; aborting one cancels the open
  // (a name lookup under way ends first: it cannot be cancelled).
  std::vector<std::weak_ptr<TaskHandle>> opening;
};

// One per process; lives until the process ends.
struct SignalingState {
  std::shared_ptr<SessionRecord> session = std::make_shared<SessionRecord>();
  Guarded<TaskSlot> task;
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

// Aborts the running connection task, if any, and every connect still under
// way (without waiting for them), then empties the record. No connect that
// was asked for before this call starts a task after it. Any thread.
void signaling_disconnect(SignalingState& state);

// The first step of a connect, taken when the connect is asked for: the
// same as signaling_disconnect, and it returns the connect's ticket, the
// generation that the connect must still find when it starts its task.
// Any thread; the command takes it on the window's thread before the rest
// of the connect runs on the run time.
std::uint64_t begin_signaling_connect(SignalingState& state);

// Whether a connect with this ticket is still wanted: no disconnect and no
// newer connect came since. Any thread.
bool signaling_connect_wanted(SignalingState& state, std::uint64_t ticket);

}  // namespace ruvane::signaling
