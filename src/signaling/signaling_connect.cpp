#include <boost/asio/this_coro.hpp>

#include <utility>

#include "signaling/endpoint_list.hpp"
#include "signaling/signaling_connection.hpp"

namespace ruvane::signaling {

boost::asio::awaitable<bool> signaling_connect(SignalingState& state, const SignalingConnectArgs& args,
                                               std::string& failure) {
  // 1. Stop what ran before and start from the empty record.
  signaling_disconnect(state);
  *state.session->lock() = SignalingStatus{};

  // 2. Open the WebSocket.
  std::shared_ptr<WebSocketClient> connection;
  std::string client_error;
  if (!co_await connect_websocket(args.signal_url, connection, client_error)) {
    failure = "Could not connect to signaling server: " + client_error;
    co_return false;
  }

  // 3. Join the band's session.
  const std::string join = write_signal_message(JoinSession{args.band_id, args.member_id, args.display_name});
  if (!co_await connection->send_text(join, client_error)) {
    connection->drop();
    failure = "Could not join signaling session: " + client_error;
    co_return false;
  }

  // 4, 5. The own endpoints, then 6. one offer for each.
  const auto endpoints = build_endpoint_list(args.local_endpoints, args.public_endpoint);
  if (!endpoints) {
    connection->drop();
    failure = endpoints.error();
    co_return false;
  }
  for (const SocketAddress& endpoint : *endpoints) {
    const std::string offer = write_signal_message(Offer{0, endpoint});
    if (!co_await connection->send_text(offer, client_error)) {
      connection->drop();
      failure = "Could not offer UDP endpoint: " + client_error;
      co_return false;
    }
  }

  // 7. Hand the connection to its task; 8. keep at most one task alive.
  std::shared_ptr<TaskHandle> task =
      signaling_connection_task(std::move(connection), state.session, co_await boost::asio::this_coro::executor);
  {
    auto stored = state.task.lock();
    if (std::shared_ptr<TaskHandle> replaced = std::exchange(*stored, std::move(task))) replaced->abort();
  }
  co_return true;
}

}  // namespace ruvane::signaling
