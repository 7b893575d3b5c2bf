#pragma once
// One WebSocket client connection (RFC 6455) over TCP, or over TLS for wss,
// on Boost.Beast. The connection lives on one strand: the connect and the
// sends of signaling_connect, then the connection task. A read and a write
// (text or ping) may be outstanding together; never two reads or two writes.
//
// Every failure is a WebSocket client error text, e.g. "IO error: Connection
// refused (os error 111)", "TLS error: certificate verify failed
// (self-signed certificate)", "HTTP error: 404 Not Found".
//
// The coroutines here hand their results back through reference arguments
// and return only a bool: g++ 12 miscompiles some hand-overs of values
// holding a std::string across a co_await.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ruvane::signaling {

// What one read brought.
struct ReceivedFrame {
  enum class Kind {
    text,    // a text message: `text` holds it
    binary,  // a binary message (ignored by the caller)
    closed,  // a close frame from the server, or the end of the connection
    failed,  // a read failure: `text` holds its error text
  };
  Kind kind = Kind::closed;
  std::string text;
};

class WebSocketClient {
 public:
  using ReadHandler = std::function<void(ReceivedFrame frame)>;
  // Called with the error text, or nothing on success.
  using WriteHandler = std::function<void(std::optional<std::string> failure)>;

  virtual ~WebSocketClient() = default;

  // Sends one text frame and flushes it; on failure `failure` gets the error
  // text and the result is false. `text` must stay alive until it returns.
  virtual boost::asio::awaitable<bool> send_text(const std::string& text, std::string& failure) = 0;
  // Sends a ping with an empty payload; `done` runs on the connection's strand.
  virtual void async_ping(WriteHandler done) = 0;
  // Reads the next message, the end of the connection or a read failure;
  // `done` runs on the connection's strand. Pings of the server are answered
  // inside.
  virtual void async_read(ReadHandler done) = 0;
  // Closes the TCP connection without a close frame; pending operations end.
  // On the connection's strand.
  virtual void drop() noexcept = 0;
};

// Opens a connection to the URL on the calling coroutine's executor (a
// strand): resolve, TCP connect trying each address in turn, TLS for wss
// (server name = the URL's host, chain verified against the system's roots),
// then the opening handshake with no extra header. No time-out. True with
// `connection` set, or false with `failure` holding the error text.
boost::asio::awaitable<bool> connect_websocket(const std::string& url, std::shared_ptr<WebSocketClient>& connection,
                                               std::string& failure);

}  // namespace ruvane::signaling
