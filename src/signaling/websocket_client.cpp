/*
 * Opens and drives one WebSocket client connection. connect_websocket parses the URL and resolves
 * the host, then takes the plain or the TLS path. Each path opens TCP to the resolved addresses,
 * runs the TLS handshake for wss, then the WebSocket handshake, and sets `connection` only when
 * every step succeeds. BeastClient wraps a Beast stream over either lower layer and maps its
 * outcomes to ReceivedFrame kinds and error texts. For wss the client travels inside
 * OwningTlsClient, so the SSL context it refers to lives exactly as long as it does. Every failure
 * comes back as text in `failure` with a false result.
 */
#include "signaling/websocket_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/x509.h>

#include <tuple>
#include <utility>

#include "net_text/socket_address.hpp"
#include "signaling/root_certificates.hpp"
#include "signaling/websocket_error.hpp"
#include "signaling/websocket_url.hpp"

namespace ruvane::signaling {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
// Each awaited operation yields its error code in a tuple instead of throwing, so every step tests
// the code itself.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Largest message accepted from the server.
constexpr std::size_t max_message_bytes = 64u << 20;

// The constructor forwards its arguments to the stream: the plain client takes an executor, the
// TLS client an executor and an SSL context.
template <typename NextLayer>
class BeastClient final : public WebSocketClient {
 public:
  template <typename... Args>
  explicit BeastClient(Args&&... args) : ws_(std::forward<Args>(args)...) {
    // Each write goes out as a single frame instead of being split into fragments.
    ws_.auto_fragment(false);
    ws_.read_message_max(max_message_bytes);
    // The standard client handshake and nothing more: no User-Agent either.
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& request) { request.erase(beast::http::field::user_agent); }));
  }

  websocket::stream<NextLayer>& stream() noexcept { return ws_; }

  // Text mode is stream state that applies to this and any later write, so it is set again before
  // every send.
  asio::awaitable<bool> send_text(const std::string& text, std::string& failure) override {
    ws_.text(true);
    const boost::system::error_code error = std::get<0>(co_await ws_.async_write(asio::buffer(text), use_tuple));
    if (!error) co_return true;
    failure = write_error(error);
    co_return false;
  }

  // A failed ping reports its text through write_error; a successful one reports nullopt.
  void async_ping(WriteHandler done) override {
    ws_.async_ping({}, [done = std::move(done)](const boost::system::error_code& error) {
      if (error) {
        done(write_error(error));
      } else {
        done(std::nullopt);
      }
    });
  }

  void async_read(ReadHandler done) override {
    // The buffer must outlive this call until the read completes, so the handler shares ownership
    // of it. `this` is captured raw, so the client must stay alive until `done` runs.
    auto buffer = std::make_shared<beast::flat_buffer>();
    ws_.async_read(*buffer, [this, buffer, done = std::move(done)](const boost::system::error_code& error, std::size_t) {
      // A close frame, a plain end of file, and a TLS stream ending without close_notify all count
      // as the end of the connection, not as a failure.
      if (error == websocket::error::closed || error == asio::error::eof || error == ssl::error::stream_truncated) {
        done(ReceivedFrame{ReceivedFrame::Kind::closed, {}});
      } else if (error) {
        done(ReceivedFrame{ReceivedFrame::Kind::failed, websocket_error_text(error)});
      } else if (!ws_.got_text()) {
        done(ReceivedFrame{ReceivedFrame::Kind::binary, {}});
      } else {
        done(ReceivedFrame{ReceivedFrame::Kind::text, beast::buffers_to_string(buffer->data())});
      }
    });
  }

  // Shutdown and close errors are ignored so this can stay noexcept. Closing the lowest socket
  // makes pending reads and writes complete with an error.
  void drop() noexcept override {
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  static std::string write_error(const boost::system::error_code& error) {
    // A write on a closed stream reports already_closed, not the "closed normally" text
    // websocket_error_text gives for the same code.
    if (error == websocket::error::closed) return already_closed;
    return websocket_error_text(error);
  }

  websocket::stream<NextLayer> ws_;
};

using PlainClient = BeastClient<beast::tcp_stream>;
using TlsClient = BeastClient<ssl::stream<beast::tcp_stream>>;

// The port goes to the resolver as a decimal service string, e.g. 443 becomes "443". A resolver
// failure gets the OS error text.
asio::awaitable<bool> resolve(const WebSocketUrl& url, tcp::resolver::results_type& addresses, std::string& failure) {
  tcp::resolver resolver(co_await asio::this_coro::executor);
  auto resolved = co_await resolver.async_resolve(url.host, std::to_string(url.port), use_tuple);
  const boost::system::error_code error = std::get<0>(resolved);
  if (error) {
    failure = "IO error: " + os_error_text(error);
    co_return false;
  }
  addresses = std::get<1>(resolved);
  // A successful lookup with no results is still a failure, since the connect step needs at least
  // one address.
  if (addresses.empty()) {
    failure = "IO error: could not resolve to any address";
    co_return false;
  }
  co_return true;
}

template <typename Client>
asio::awaitable<bool> websocket_handshake(Client& client, const WebSocketUrl& url, std::string& failure) {
  websocket::response_type response;
  const boost::system::error_code error =
      std::get<0>(co_await client.stream().async_handshake(response, url.host_header, url.target, use_tuple));
  // The server answered without upgrading, so its HTTP status becomes the text: 404 gives "HTTP
  // error: 404 Not Found". Beast's "<unknown-status>" is replaced by "<unknown status code>".
  if (error == websocket::error::upgrade_declined) {
    std::string reason(beast::http::obsolete_reason(response.result()));
    if (reason == "<unknown-status>") reason = "<unknown status code>";
    failure = "HTTP error: " + std::to_string(response.result_int()) + " " + reason;
    co_return false;
  }
  if (error) {
    failure = websocket_error_text(error);
    co_return false;
  }
  co_return true;
}

// async_connect on the result range tries each address in order until one connects; its error is
// the last attempt's. The client is stored into `connection` only after the handshake also
// succeeds.
asio::awaitable<bool> connect_plain(const WebSocketUrl& url, const tcp::resolver::results_type& addresses,
                                    std::shared_ptr<WebSocketClient>& connection, std::string& failure) {
  auto client = std::make_shared<PlainClient>(co_await asio::this_coro::executor);
  const boost::system::error_code error =
      std::get<0>(co_await beast::get_lowest_layer(client->stream()).async_connect(addresses, use_tuple));
  if (error) {
    failure = websocket_error_text(error);
    co_return false;
  }
  if (!co_await websocket_handshake(*client, url, failure)) co_return false;
  connection = client;
  co_return true;
}

// The client that owns its TLS context (the context must outlive the
// session, so the two travel together).
class OwningTlsClient final : public WebSocketClient {
 public:
  OwningTlsClient(std::unique_ptr<ssl::context> context, std::shared_ptr<TlsClient> client)
      : context_(std::move(context)), client_(std::move(client)) {}
  // Releases the TLS client before the context it was built on. Member destruction would already
  // run in this order, since client_ is declared after context_.
  ~OwningTlsClient() override { client_.reset(); }

  asio::awaitable<bool> send_text(const std::string& text, std::string& failure) override {
    co_return co_await client_->send_text(text, failure);
  }
  void async_ping(WriteHandler done) override { client_->async_ping(std::move(done)); }
  void async_read(ReadHandler done) override { client_->async_read(std::move(done)); }
  void drop() noexcept override { client_->drop(); }

 private:
  std::unique_ptr<ssl::context> context_;
  std::shared_ptr<TlsClient> client_;
};

asio::awaitable<bool> connect_tls(const WebSocketUrl& url, const tcp::resolver::results_type& addresses,
                                  std::shared_ptr<WebSocketClient>& connection, std::string& failure) {
  // Each connection gets its own client context. The system's root certificates are loaded into
  // it, and a load failure is reported as an IO error.
  auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
  if (auto roots = load_native_root_certificates(context->native_handle()); !roots) {
    failure = "IO error: " + roots.error();
    co_return false;
  }
  // With verify_peer, the TLS handshake fails when the server's chain does not verify against the
  // loaded roots.
  context->set_verify_mode(ssl::verify_peer);

  auto client = std::make_shared<TlsClient>(co_await asio::this_coro::executor, *context);
  auto& tls = client->stream().next_layer();
  // An IPv4 or IPv6 literal host is sent no server name. The host-name check below still runs
  // against url.host in both cases.
  const bool host_is_ip =
      net_text::parse_ipv4_address(url.host).has_value() || net_text::parse_ipv6_address(url.host).has_value();
  if (!host_is_ip) {
    // SSL_set_tlsext_host_name, without the macro's C cast.
    SSL_ctrl(tls.native_handle(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
             const_cast<char*>(url.host.c_str()));
  }
  tls.set_verify_callback(ssl::host_name_verification(url.host));

  const boost::system::error_code error =
      std::get<0>(co_await beast::get_lowest_layer(client->stream()).async_connect(addresses, use_tuple));
  if (error) {
    failure = websocket_error_text(error);
    co_return false;
  }
  // On a TLS handshake failure, the certificate check's result supplies the detail in parentheses.
  // X509_V_OK means the failure lay elsewhere, and no detail is added.
  const boost::system::error_code tls_error = std::get<0>(co_await tls.async_handshake(ssl::stream_base::client, use_tuple));
  if (tls_error) {
    std::string detail;
    const long verify = SSL_get_verify_result(tls.native_handle());
    if (verify != X509_V_OK) detail = X509_verify_cert_error_string(verify);
    failure = websocket_error_text(tls_error, detail);
    co_return false;
  }
  if (!co_await websocket_handshake(*client, url, failure)) co_return false;
  // The context moves into the wrapper together with the client that refers to it.
  connection = std::make_shared<OwningTlsClient>(std::move(context), std::move(client));
  co_return true;
}

}  // namespace

asio::awaitable<bool> connect_websocket(const std::string& url_text, std::shared_ptr<WebSocketClient>& connection,
                                        std::string& failure) {
  // A URL parse error text is passed back unchanged, before any network activity.
  const auto url = parse_websocket_url(url_text);
  if (!url) {
    failure = url.error();
    co_return false;
  }
  tcp::resolver::results_type addresses;
  if (!co_await resolve(*url, addresses, failure)) co_return false;
  // The URL's scheme alone picks the path: wss goes through TLS, ws connects directly.
  if (url->secure) co_return co_await connect_tls(*url, addresses, connection, failure);
  co_return co_await connect_plain(*url, addresses, connection, failure);
}

}  // namespace ruvane::signaling
