// The connection task: the story of one joined session after the offers.
//
// It reads the server's messages one after the other and applies them, and
// pings the server every 30 s, the first ping at once. Everything runs on
// the connection's strand, one handler at a time. While a ping is being
// sent, a message that arrives waits until the ping is done.
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <optional>
#include <utility>

#include "signaling/signal_message.hpp"
#include "signaling/signaling_connection.hpp"

namespace ruvane::signaling {
namespace {

namespace asio = boost::asio;
constexpr std::chrono::seconds ping_period{30};

class ConnectionTask final : public TaskHandle, public std::enable_shared_from_this<ConnectionTask> {
 public:
  ConnectionTask(std::shared_ptr<WebSocketClient> connection, std::shared_ptr<SessionRecord> session,
                 asio::any_io_executor strand)
      : connection_(std::move(connection)), session_(std::move(session)), strand_(strand), timer_(strand) {}

  // Any thread.
  void start() {
    asio::post(strand_, [self = shared_from_this()] {
      self->read_next();
      self->next_tick_ = std::chrono::steady_clock::now();
      self->wait_for_tick();
    });
  }

  // Any thread. The flag is set before the caller goes on to touch the
  // record, and every write of the task checks it under the session lock.
  void abort() override {
    aborted_.store(true);
    asio::post(strand_, [self = shared_from_this()] { self->stop(); });
  }

 private:
  // --- reading -------------------------------------------------------------

  void read_next() {
    connection_->async_read([self = shared_from_this()](ReceivedFrame frame) { self->on_frame(std::move(frame)); });
  }

  void on_frame(ReceivedFrame frame) {
    if (stopped_) return;
    if (pinging_) {
      // Handled once the ping is out; no read is outstanding meanwhile.
      deferred_frame_ = std::move(frame);
      return;
    }
    handle(std::move(frame));
  }

  void handle(ReceivedFrame frame) {
    switch (frame.kind) {
      case ReceivedFrame::Kind::text:
        apply_text(frame.text);
        read_next();
        return;
      case ReceivedFrame::Kind::binary:
        read_next();
        return;
      case ReceivedFrame::Kind::failed:
        store_error(std::move(frame.text));
        end();
        return;
      case ReceivedFrame::Kind::closed:
        end();
        return;
    }
  }

  void apply_text(const std::string& text) {
    auto message = parse_signal_message(text);
    if (!message) {
      // A message that does not parse does not end the connection.
      store_error(std::move(message.error()));
      return;
    }
    update([&](SignalingStatus& status) { apply_signal_message_locked(status, std::move(*message)); });
  }

  // --- pinging -------------------------------------------------------------

  // Ticks that come late are not skipped: each deadline is the previous one
  // plus the period, so missed ones fire at once, one after the other.
  void wait_for_tick() {
    timer_.expires_at(next_tick_);
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
      if (!error) self->on_tick();
    });
  }

  void on_tick() {
    if (stopped_) return;
    next_tick_ += ping_period;
    pinging_ = true;
    connection_->async_ping(
        [self = shared_from_this()](std::optional<std::string> failure) { self->on_ping_sent(std::move(failure)); });
  }

  void on_ping_sent(std::optional<std::string> failure) {
    pinging_ = false;
    if (stopped_) return;
    if (failure) {
      store_error(std::move(*failure));
      end();
      return;
    }
    wait_for_tick();
    if (deferred_frame_) {
      ReceivedFrame frame = std::move(*deferred_frame_);
      deferred_frame_.reset();
      handle(std::move(frame));
    }
  }

  // --- the record and the ending -------------------------------------------

  // Writes to the record unless the task has been aborted; the check and the
  // write happen under the one session lock.
  template <typename Change>
  void update(Change change) {
    auto locked = session_->lock();
    if (aborted_.load()) return;
    change(*locked);
  }

  void store_error(std::string text) {
    update([&](SignalingStatus& status) { status.error = std::move(text); });
  }

  // The connection ended by itself: `connected` goes false, the rest stays.
  void end() {
    if (stopped_) return;
    update([](SignalingStatus& status) { status.connected = false; });
    stop();
  }

  // Drops the timer and the connection (no close frame of our own). An
  // aborted task comes here directly and runs none of the ending.
  void stop() {
    if (stopped_) return;
    stopped_ = true;
    deferred_frame_.reset();
    timer_.cancel();
    connection_->drop();
  }

  std::shared_ptr<WebSocketClient> connection_;
  std::shared_ptr<SessionRecord> session_;
  asio::any_io_executor strand_;
  asio::steady_timer timer_;
  std::chrono::steady_clock::time_point next_tick_;
  std::optional<ReceivedFrame> deferred_frame_;
  bool pinging_ = false;
  bool stopped_ = false;  // strand only
  std::atomic<bool> aborted_{false};
};

}  // namespace

std::shared_ptr<TaskHandle> signaling_connection_task(std::shared_ptr<WebSocketClient> connection,
                                                      std::shared_ptr<SessionRecord> session,
                                                      boost::asio::any_io_executor strand) {
  auto task = std::make_shared<ConnectionTask>(std::move(connection), std::move(session), std::move(strand));
  task->start();
  return task;
}

}  // namespace ruvane::signaling
