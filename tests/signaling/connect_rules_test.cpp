// The rules signaling_connect applies before and around the network: the
// URL, the own endpoint list, and the WebSocket client's error texts.
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include "signaling/endpoint_list.hpp"
#include "signaling/websocket_error.hpp"
#include "signaling/websocket_url.hpp"

namespace ruvane::signaling {
namespace {

struct UrlCase {
  const char* url;
  bool secure;
  const char* host;
  std::uint16_t port;
  const char* host_header;
  const char* target;
};

TEST(WebSocketUrl, SchemeHostPortAndTarget) {
  const UrlCase cases[] = {
      {"ws://example.com", false, "example.com", 80, "example.com", "/"},
      {"wss://example.com", true, "example.com", 443, "example.com", "/"},
      {"ws://127.0.0.1:9000/session?band=1#top", false, "127.0.0.1", 9000, "127.0.0.1:9000", "/session?band=1"},
      {"wss://[::1]:8443/x", true, "::1", 8443, "[::1]:8443", "/x"},
      {"WSS://Example.com:443", true, "Example.com", 443, "Example.com:443", "/"},
      {"ws://user:pw@host:81", false, "host", 81, "host:81", "/"},
      {"ws://host?q", false, "host", 80, "host", "/?q"},
  };
  for (const auto& c : cases) {
    const auto url = parse_websocket_url(c.url);
    ASSERT_TRUE(url) << c.url << ": " << url.error();
    EXPECT_EQ(url->secure, c.secure) << c.url;
    EXPECT_EQ(url->host, c.host) << c.url;
    EXPECT_EQ(url->port, c.port) << c.url;
    EXPECT_EQ(url->host_header, c.host_header) << c.url;
    EXPECT_EQ(url->target, c.target) << c.url;
  }
}

TEST(WebSocketUrl, UnusableUrlsGiveTheClientsTexts) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://example.com", "URL error: URL scheme not supported"},
      {"https://example.com", "URL error: URL scheme not supported"},
      {"example.com:80", "URL error: URL scheme not supported"},
      {"", "URL error: URL scheme not supported"},
      {"ws:example.com", "URL error: No host name in the URL"},
      {"ws://", "URL error: URL contains empty host name"},
      {"ws://:80/x", "URL error: URL contains empty host name"},
      {"ws:///x", "URL error: URL contains empty host name"},
      {"ws://host:99999", "HTTP format error: invalid port"},
      {"ws://host:8a", "HTTP format error: invalid port"},
      {"ws://ho st", "HTTP format error: invalid uri character"},
      {"ws://[::1", "HTTP format error: invalid authority"},
  };
  for (const auto& [url, error] : cases) {
    const auto parsed = parse_websocket_url(url);
    ASSERT_FALSE(parsed) << url;
    EXPECT_EQ(parsed.error(), error) << url;
  }
}

TEST(EndpointList, LocalsInOrderThenPublicEachOnce) {
  const auto list = build_endpoint_list({"10.0.0.1:1", "", "[fe80::1%2]:2", "10.0.0.1:1", "10.0.0.3:3"}, "10.0.0.3:3");
  ASSERT_TRUE(list);
  std::vector<std::string> texts;
  for (const auto& a : *list) texts.push_back(net_text::to_string(a));
  EXPECT_EQ(texts, (std::vector<std::string>{"10.0.0.1:1", "[fe80::1%2]:2", "10.0.0.3:3"}));

  // The scope id is part of the address: these differ.
  const auto scoped = build_endpoint_list({"[fe80::1%2]:2"}, "[fe80::1%3]:2");
  ASSERT_TRUE(scoped);
  EXPECT_EQ(scoped->size(), 2u);

  EXPECT_EQ(build_endpoint_list({"abc"}, "1.2.3.4:5").error(),
            "Invalid local UDP endpoint 'abc': invalid socket address syntax");
  EXPECT_EQ(build_endpoint_list({}, "").error(), "Invalid public UDP endpoint: invalid socket address syntax");
  EXPECT_EQ(build_endpoint_list({"1.2.3.4:5"}, "host:5").error(),
            "Invalid public UDP endpoint: invalid socket address syntax");
}

TEST(WebSocketErrorText, EachLayerHasItsPrefix) {
  namespace websocket = boost::beast::websocket;
  EXPECT_EQ(websocket_error_text(websocket::error::closed), "Connection closed normally");
  EXPECT_EQ(websocket_error_text(boost::system::error_code(ECONNREFUSED, boost::system::system_category())),
            "IO error: Connection refused (os error 111)");
  EXPECT_EQ(websocket_error_text(boost::system::error_code(ECONNRESET, boost::system::system_category())),
            "IO error: Connection reset by peer (os error 104)");
  EXPECT_EQ(websocket_error_text(websocket::error::bad_frame_payload), "UTF-8 encoding error");
  EXPECT_EQ(websocket_error_text(websocket::error::message_too_big), "Space limit exceeded: Message too long");
  EXPECT_TRUE(websocket_error_text(websocket::error::bad_opcode).starts_with("WebSocket protocol error: "));
  EXPECT_TRUE(websocket_error_text(boost::beast::http::error::bad_version).starts_with("HTTP format error: "));
  EXPECT_TRUE(websocket_error_text(boost::asio::ssl::error::stream_truncated).starts_with("TLS error: "));
  EXPECT_EQ(websocket_error_text(boost::asio::ssl::error::stream_truncated, "self-signed certificate"),
            "TLS error: " + boost::system::error_code(boost::asio::ssl::error::stream_truncated).message() +
                " (self-signed certificate)");
}

}  // namespace
}  // namespace ruvane::signaling
