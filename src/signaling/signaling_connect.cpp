#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <utility>

#include "signaling/endpoint_list.hpp"
#include "signaling/signaling_connection.hpp"

namespace ruvane::signaling {
namespace {

namespace asio = boost::asio;

// A connect while it opens its WebSocket, as a disconnect sees it: aborting
// it cancels the TCP connect, TLS or opening handshake under way. A name
// lookup cannot be cancelled (Boost 1.81's resolver takes no cancellation):
// an abort during the lookup takes effect when the lookup returns, and the
// open ends then, before its TCP connect.
class OpeningConnect final : public TaskHandle, public std::enable_shared_from_this<OpeningConnect> {
 public:
  explicit OpeningConnect(asio::any_io_executor strand) : strand_(std::move(strand)) {}

  // Opens the WebSocket as connect_websocket does, unless aborted first.
  // On the connect's strand.
  asio::awaitable<bool> open(const std::string& url, std::shared_ptr<WebSocketClient>& connection,
                             std::string& failure) {
    in_flight_ = true;
    const bool opened = co_await asio::co_spawn(strand_, cancellable_open(url, connection, failure),
                                                asio::bind_cancellation_slot(signal_.slot(), asio::use_awaitable));
    in_flight_ = false;
    co_return opened;
  }

  // Any thread. The cancellation is emitted on the strand, and only while
  // the open is under way.
  void abort() override {
    asio::post(strand_, [self = shared_from_this()] {
      if (self->in_flight_) self->signal_.emit(asio::cancellation_type::terminal);
    });
  }

 private:
  // After the cancellation, the open's next wait throws; that ends it here.
  static asio::awaitable<bool> cancellable_open(const std::string& url, std::shared_ptr<WebSocketClient>& connection,
                                                std::string& failure) {
    try {
      co_return co_await connect_websocket(url, connection, failure);
    } catch (const boost::system::system_error& error) {
      failure = error.code().message();
    }
    co_return false;
  }

  asio::any_io_executor strand_;
  asio::cancellation_signal signal_;
  bool in_flight_ = false;  // strand only
};

// Leaves the list of opening connects; under the task lock.
void forget(TaskSlot& slot, const std::shared_ptr<TaskHandle>& connect) {
  std::erase_if(slot.opening, [&](const std::weak_ptr<TaskHandle>& entry) {
    const auto held = entry.lock();
    return !held || held == connect;
  });
}

}  // namespace

boost::asio::awaitable<bool> signaling_connect(SignalingState& state, const SignalingConnectArgs& args,
                                               std::uint64_t ticket, std::string& failure) {
  return signaling_connect(state, args, ticket, failure, ConnectResumed());
}

boost::asio::awaitable<bool> signaling_connect(SignalingState& state, const SignalingConnectArgs& args,
                                               std::uint64_t ticket, std::string& failure, ConnectResumed resumed) {
  const auto resume = [&] {
    if (resumed) resumed();
  };

  // The ticket was taken by begin_signaling_connect when the connect was
  // asked for: a disconnect or a newer connect since then wins over this
  // one. While still wanted, the connect enters the list of opening
  // connects, so that a disconnect from now on cancels its open.
  const asio::any_io_executor strand = co_await asio::this_coro::executor;
  const auto attempt = std::make_shared<OpeningConnect>(strand);
  {
    auto slot = state.task.lock();
    if (slot->generation != ticket) {
      failure = connect_cancelled;
      co_return false;
    }
    slot->opening.push_back(attempt);
  }

  // Open the WebSocket. A disconnect during the open cancels it; one that
  // comes as the open ends (its cancel finds nothing under way) is seen
  // here. Either way the connect gives up before it joins the session, and
  // says it was cancelled rather than how the cancelled open failed.
  std::shared_ptr<WebSocketClient> connection;
  std::string client_error;
  const bool opened = co_await attempt->open(args.signal_url, connection, client_error);
  forget(*state.task.lock(), attempt);
  resume();
  if (!signaling_connect_wanted(state, ticket)) {
    if (connection) connection->drop();
    failure = connect_cancelled;
    co_return false;
  }
  if (!opened) {
    failure = "Could not connect to signaling server: " + client_error;
    co_return false;
  }

  const auto give_up = [&](std::string text) {
    connection->drop();
    failure = std::move(text);
  };

  // Join the band's session.
  const std::string join = write_signal_message(JoinSession{args.band_id, args.member_id, args.display_name});
  if (!co_await connection->send_text(join, client_error)) {
    give_up("Could not join signaling session: " + client_error);
    co_return false;
  }

  // Offer each own UDP endpoint (the local ones, then the public one), each
  // only while the connect is still wanted: a disconnect that came during
  // the previous send stops the connect before its next one.
  const auto endpoints = build_endpoint_list(args.local_endpoints, args.public_endpoint);
  if (!endpoints) {
    give_up(endpoints.error());
    co_return false;
  }
  for (const SocketAddress& endpoint : *endpoints) {
    resume();
    if (!signaling_connect_wanted(state, ticket)) {
      give_up(connect_cancelled);
      co_return false;
    }
    const std::string offer = write_signal_message(Offer{0, endpoint});
    if (!co_await connection->send_text(offer, client_error)) {
      give_up("Could not offer UDP endpoint: " + client_error);
      co_return false;
    }
  }

  // Hand the connection to its task, only while the connect is still
  // wanted; the check and the store are one step under the task lock, and a
  // disconnect raises the generation under the same lock. The slot holds no
  // task here: the ticket is still the generation, so no connect stored one
  // since begin_signaling_connect emptied the slot.
  resume();
  bool started = false;
  {
    auto slot = state.task.lock();
    if (slot->generation == ticket) {
      slot->running = signaling_connection_task(connection, state.session, strand);
      started = true;
    }
  }
  if (!started) {
    give_up(connect_cancelled);
    co_return false;
  }
  co_return true;
}

}  // namespace ruvane::signaling
