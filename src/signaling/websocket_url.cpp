/*
 * Splits a ws or wss URL by hand into the parts the connect and handshake need: security, host,
 * port, Host header and request target. Checks run in a fixed order and the first failure returns
 * its own text through fail. For example, a URL with both a bad scheme and a space reports the
 * scheme. The optional user part is dropped from the authority before host and port are read.
 */
#include "signaling/websocket_url.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "net_text/socket_address.hpp"

namespace ruvane::signaling {
namespace {

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// Accepts a letter followed by letters, digits, '+', '-' or '.'; the empty text fails.
bool is_scheme_text(std::string_view scheme) {
  if (scheme.empty() || std::isalpha(static_cast<unsigned char>(scheme.front())) == 0) return false;
  return std::ranges::all_of(scheme, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
  });
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  return out;
}

}  // namespace

std::expected<WebSocketUrl, std::string> parse_websocket_url(std::string_view url) {
  const auto colon = url.find(':');
  const std::string scheme = colon == std::string_view::npos ? std::string() : lower(url.substr(0, colon));
  if (!is_scheme_text(scheme) || (scheme != "ws" && scheme != "wss")) {
    return fail("URL error: URL scheme not supported");
  }
  // Any control character, space or DEL anywhere in the URL is rejected, including in the path.
  if (std::ranges::any_of(url, [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; })) {
    return fail("HTTP format error: invalid uri character");
  }
  WebSocketUrl out;
  out.secure = scheme == "wss";
  // colon is known here, since an empty scheme was already rejected.
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return fail("URL error: No host name in the URL");
  rest.remove_prefix(2);

  const auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view after = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  // The last '@' ends the user part, which appears neither in host nor in host_header.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host = authority;
  std::string_view port_text;
  bool has_port = false;
  // For a bracketed host, the brackets are removed from host and the inside must parse as IPv6.
  // Anything after ']' must begin with ':'.
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("HTTP format error: invalid authority");
    host = authority.substr(1, close - 1);
    const std::string_view tail = authority.substr(close + 1);
    if (!tail.empty()) {
      if (tail.front() != ':') return fail("HTTP format error: invalid authority");
      has_port = true;
      port_text = tail.substr(1);
    }
    if (!net_text::parse_ipv6_address(host)) return fail("HTTP format error: invalid authority");
  } else if (const auto port_colon = authority.rfind(':'); port_colon != std::string_view::npos) {
    host = authority.substr(0, port_colon);
    has_port = true;
    port_text = authority.substr(port_colon + 1);
    if (host.find(':') != std::string_view::npos) return fail("HTTP format error: invalid authority");
  }
  if (host.empty()) return fail("URL error: URL contains empty host name");

  out.port = out.secure ? 443 : 80;
  if (has_port && !port_text.empty()) {
    unsigned value = 0;
    const auto result = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    // All of the text must be digits and the value must be at most 65535: "8080" passes, while
    // "99999" and "80x" fail.
    if (result.ec != std::errc() || result.ptr != port_text.data() + port_text.size() || value > 65535) {
      return fail("HTTP format error: invalid port");
    }
    out.port = static_cast<std::uint16_t>(value);
  }
  out.host = std::string(host);
  // host_header keeps brackets and the port exactly as written, e.g. "[::1]:8080".
  out.host_header = std::string(authority);
  if (has_port && port_text.empty()) out.host_header.pop_back();  // "host:" names no port

  const auto fragment = after.find('#');
  if (fragment != std::string_view::npos) after = after.substr(0, fragment);
  if (after.empty() || after.front() == '?') out.target.push_back('/');
  out.target.append(after);
  return out;
}

}  // namespace ruvane::signaling
