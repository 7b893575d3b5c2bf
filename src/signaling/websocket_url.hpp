#pragma once
// The signaling server's URL: ws://host[:port][/path][?query] or wss://...
// Pure functions; any thread; not real-time safe.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace ruvane::signaling {

struct WebSocketUrl {
  bool secure = false;   // wss
  std::string host;      // as written, without brackets around an IPv6 address
  std::uint16_t port = 0;  // the URL's own, else 80 (ws) or 443 (wss)
  std::string host_header;  // host, and ":port" when the URL names a port
  std::string target;       // path and query; "/" when the URL has no path
};

// Fails with a WebSocket client error text: "URL error: URL scheme not
// supported", "URL error: No host name in the URL", "URL error: URL contains
// empty host name", or "HTTP format error: {}" for a URL that is malformed.
std::expected<WebSocketUrl, std::string> parse_websocket_url(std::string_view url);

}  // namespace ruvane::signaling
