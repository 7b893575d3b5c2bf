#pragma once
// Joining the band's session on the signaling server and keeping the
// membership alive.
//
//   begin_signaling_connect (signaling_state.hpp), when the connect is asked
//   for: disconnect what ran before and take the connect's ticket.
//   signaling_connect: open the WebSocket, send JoinSession and one Offer
//   per own UDP endpoint, then hand the connection to a new connection task
//   and return; at every step, give up if a disconnect or a newer connect
//   came since the ticket was taken.
//
//   signaling_connection_task: ping every 30 s (the first at once) and apply
//   every message the server sends to the session record, until the server
//   closes, a read or ping fails, or the task is aborted.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "signaling/signaling_state.hpp"
#include "signaling/websocket_client.hpp"

namespace ruvane::signaling {

struct SignalingConnectArgs {
  std::string signal_url;
  std::string band_id;
  std::string member_id;
  std::string display_name;
  std::string public_endpoint;
  std::vector<std::string> local_endpoints;
};

// The text of a connect that a disconnect or a newer connect overtook.
inline constexpr const char* connect_cancelled = "Signaling connect cancelled: disconnected before it finished";

// Runs as a coroutine on a strand of the asynchronous run time; the
// connection task it starts runs on the same strand. `ticket` comes from
// begin_signaling_connect. The state object and the arguments must outlive
// the call; the task keeps only a handle to the session record. True on
// success; false with `failure` holding the one error text ("Could not
// connect to signaling server: {}", "Invalid public UDP endpoint: {}",
// connect_cancelled, ...), and then no task runs, the WebSocket is closed
// and the record stays empty. A disconnect cancels a WebSocket still
// opening at once, except during the name lookup, which cannot be cancelled:
// then the open ends when the lookup returns. Once the WebSocket is open, the
// connect stops before its next send, and it starts no task.
boost::asio::awaitable<bool> signaling_connect(SignalingState& state, const SignalingConnectArgs& args,
                                               std::uint64_t ticket, std::string& failure);

// Called on the connect's strand each time the connect resumes after a wait
// on the network (the open, the JoinSession, each Offer), just before it
// checks that it is still wanted. The program passes none; tests disconnect
// from it to land a disconnect at that very moment. It must not block.
using ConnectResumed = std::function<void()>;

// The same, calling `resumed` at each of those moments.
boost::asio::awaitable<bool> signaling_connect(SignalingState& state, const SignalingConnectArgs& args,
                                               std::uint64_t ticket, std::string& failure, ConnectResumed resumed);

// Starts the connection task for an open connection on `strand` (the
// connection's) and returns its handle. The task owns the connection and a
// second handle to the session record. Its abort flag is checked under the
// session lock before every write to the record, so once abort() has
// returned the task changes the record no more. Any thread.
std::shared_ptr<TaskHandle> signaling_connection_task(std::shared_ptr<WebSocketClient> connection,
                                                      std::shared_ptr<SessionRecord> session,
                                                      boost::asio::any_io_executor strand);

}  // namespace ruvane::signaling
