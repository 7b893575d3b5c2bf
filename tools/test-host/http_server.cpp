#include "http_server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/version.hpp>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <exception>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

namespace ruvane::test_host {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// How long and how much a refused request's remainder is read and dropped.
constexpr auto drain_time = std::chrono::seconds(2);
constexpr std::size_t drain_bytes = 32 * 1024 * 1024;

// A connection's socket in non-blocking mode, waiting at most `limit` for
// each read or write to make progress: beast's synchronous read and write
// take it as a stream, and a peer that stops sending or reading gets
// asio::error::timed_out instead of holding the thread.
class TimedSocket {
 public:
  using executor_type = tcp::socket::executor_type;

  TimedSocket(tcp::socket& socket, std::chrono::milliseconds limit) : socket_(socket), limit_(limit) {
    socket_.non_blocking(true);
  }

  executor_type get_executor() { return socket_.get_executor(); }

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, beast::error_code& ec) {
    return with_wait(POLLIN, ec, [&] { return socket_.read_some(buffers, ec); });
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    beast::error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, beast::error_code& ec) {
    return with_wait(POLLOUT, ec, [&] { return socket_.write_some(buffers, ec); });
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    beast::error_code ec;
    const std::size_t n = write_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }

 private:
  template <class Attempt>
  std::size_t with_wait(short events, beast::error_code& ec, Attempt attempt) {
    for (;;) {
      const std::size_t n = attempt();
      if (ec != asio::error::would_block && ec != asio::error::try_again) return n;
      pollfd entry{socket_.native_handle(), events, 0};
      const int ready = ::poll(&entry, 1, static_cast<int>(limit_.count()));
      if (ready == 0) {
        ec = asio::error::timed_out;
        return 0;
      }
      if (ready < 0 && errno != EINTR) {
        ec = beast::error_code(errno, beast::system_category());
        return 0;
      }
    }
  }

  tcp::socket& socket_;
  std::chrono::milliseconds limit_;
};

// The answer to a request that could not be read, or none when the
// connection simply ended (closed by the client, or idle with nothing sent).
std::optional<HttpResponse> refusal(const beast::error_code& ec, bool got_some) {
  if (ec == http::error::body_limit) return HttpResponse{413, "text/plain", "request body too large\n"};
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
    return HttpResponse{431, "text/plain", "request header too large\n"};
  }
  if (ec == asio::error::timed_out) {
    if (!got_some) return std::nullopt;
    return HttpResponse{408, "text/plain", "request not completed in time\n"};
  }
  const auto& parse_errors = http::make_error_code(http::error::bad_target).category();
  if (ec.category() == parse_errors && ec != http::error::end_of_stream &&
      ec != http::error::partial_message) {
    return HttpResponse{400, "text/plain", "malformed request\n"};
  }
  return std::nullopt;  // end of stream, reset, ...
}

// Sends `answer`; `keep_alive` false adds "Connection: close".
void write_answer(TimedSocket& stream, const HttpResponse& answer, unsigned version, bool keep_alive,
                  beast::error_code& ec) {
  http::response<http::string_body> response{static_cast<http::status>(answer.status), version};
  response.set(http::field::server, "ruvane-test-host");
  response.set(http::field::content_type, answer.content_type);
  response.set(http::field::access_control_allow_origin, "*");
  response.keep_alive(keep_alive);
  response.body() = answer.body;
  response.prepare_payload();
  http::write(stream, response, ec);
}

// After refusing a request: stop sending, and read and drop what the client
// still sends (the rest of a large body), so that closing does not reset
// the connection before the client has read the answer.
void drain_then_close(tcp::socket& socket, std::chrono::milliseconds limit) {
  beast::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  TimedSocket stream(socket, std::min<std::chrono::milliseconds>(limit, drain_time));
  const auto deadline = Clock::now() + drain_time;
  std::size_t drained = 0;
  std::array<char, 64 * 1024> sink{};
  while (Clock::now() < deadline && drained < drain_bytes) {
    const std::size_t n = stream.read_some(asio::buffer(sink), ec);
    if (ec) break;
    drained += n;
  }
}

}  // namespace

struct HttpServer::Impl {
  struct Connection {
    tcp::socket socket;
    std::thread thread;
    bool done = false;
  };

  asio::io_context io;
  tcp::acceptor acceptor{io};
  int listen_fd = -1;
  std::uint16_t port = 0;
  HttpHandler handler;
  HttpLimits limits;
  std::atomic<bool> stopping{false};
  std::thread accept_thread;

  std::mutex connections_mutex;
  std::list<Connection> connections;  // guarded by connections_mutex

  HttpResponse answer(const http::request<http::string_body>& request) {
    try {
      return handler(HttpRequest{std::string(request.method_string()), std::string(request.target()),
                                 request.body()});
    } catch (const std::exception&) {
      return {500, "text/plain", "the request could not be handled\n"};
    }
  }

  // One connection's thread: requests one after another until the client
  // closes, goes quiet for the idle time, or sends what cannot be read.
  void serve(Connection& connection) {
    tcp::socket& socket = connection.socket;
    TimedSocket stream(socket, limits.idle);
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(limits.body_bytes);
      parser.header_limit(limits.header_bytes);
      beast::error_code ec;
      http::read(stream, buffer, parser, ec);
      if (ec) {
        const bool got_some = parser.got_some() || buffer.size() > 0;
        if (const auto refused = refusal(ec, got_some)) {
          write_answer(stream, *refused, 11, false, ec);
          drain_then_close(socket, limits.idle);
        }
        break;
      }
      const http::request<http::string_body>& request = parser.get();
      const bool keep_alive = request.keep_alive() && !stopping.load();
      write_answer(stream, answer(request), request.version(), keep_alive, ec);
      if (ec || !keep_alive) break;
    }
    beast::error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
    std::lock_guard lock(connections_mutex);
    socket.close(ec);
    connection.done = true;
  }

  // Joins the threads of connections that have ended. Accept thread.
  void reap_ended() {
    std::list<Connection> ended;
    {
      std::lock_guard lock(connections_mutex);
      for (auto it = connections.begin(); it != connections.end();) {
        const auto next = std::next(it);
        if (it->done) ended.splice(ended.end(), connections, it);
        it = next;
      }
    }
    for (auto& connection : ended) connection.thread.join();
  }

  void accept_loop() {
    while (!stopping.load()) {
      beast::error_code ec;
      tcp::socket socket{io};
      acceptor.accept(socket, ec);
      if (stopping.load()) return;
      reap_ended();
      if (ec) {
        // Out of descriptors or an aborted connection: try again shortly.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      std::lock_guard lock(connections_mutex);
      Connection& connection = connections.emplace_back(Connection{std::move(socket), {}, false});
      try {
        connection.thread = std::thread([this, &connection] { serve(connection); });
      } catch (const std::system_error&) {
        connections.pop_back();  // no thread to spare: the connection is closed
      }
    }
  }

  // Ends every connection and joins its thread. After the accept thread ended.
  void close_connections() {
    {
      std::lock_guard lock(connections_mutex);
      for (auto& connection : connections) {
        if (connection.done) continue;
        // Wakes the thread's wait; it then closes the socket itself.
        ::shutdown(connection.socket.native_handle(), SHUT_RDWR);
      }
    }
    for (auto& connection : connections) connection.thread.join();
    connections.clear();
  }
};

HttpServer::HttpServer(const std::string& host, std::uint16_t port, HttpHandler handler, HttpLimits limits)
    : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->limits = limits;
  const tcp::endpoint endpoint{asio::ip::make_address(host), port};
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->listen_fd = impl_->acceptor.native_handle();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->accept_thread = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

HttpServer::~HttpServer() {
  impl_->stopping.store(true);
  // Wakes the blocked accept on Linux; the acceptor itself is touched only
  // by the accept thread until it has ended.
  ::shutdown(impl_->listen_fd, SHUT_RDWR);
  if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
  beast::error_code ec;
  impl_->acceptor.close(ec);
  impl_->close_connections();
}

std::uint16_t HttpServer::port() const { return impl_->port; }

}  // namespace ruvane::test_host
