#pragma once
// The WebSocket client's error texts for the failures of the layers below
// (operating system, TLS, HTTP, WebSocket protocol).
// Pure; any thread; not real-time safe.

#include <boost/system/error_code.hpp>

#include <string>

namespace ruvane::signaling {

inline constexpr char connection_closed_normally[] = "Connection closed normally";
inline constexpr char already_closed[] = "Trying to work with closed connection";

// "IO error: {}", "TLS error: {}", "Space limit exceeded: {}",
// "WebSocket protocol error: {}", "UTF-8 encoding error", "HTTP format
// error: {}", ... for the error code. `tls_detail` is appended to a TLS
// failure in parentheses when not empty (the certificate check's reason).
std::string websocket_error_text(const boost::system::error_code& error, const std::string& tls_detail = {});

// An operating-system error as text: the system's message, then
// " (os error N)".
std::string os_error_text(const boost::system::error_code& error);

}  // namespace ruvane::signaling
