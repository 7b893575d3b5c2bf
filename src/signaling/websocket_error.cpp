/*
 * Turns Boost error codes into the client's error texts by category. A normal close is tested
 * first, then the TLS categories, Beast's WebSocket and HTTP categories, and finally anything else
 * as an IO error with the OS text. The close test must come before the WebSocket category test,
 * because closed belongs to that category.
 */
#include "signaling/websocket_error.hpp"

#include "common/os_error.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>

namespace ruvane::signaling {

namespace websocket = boost::beast::websocket;
namespace http = boost::beast::http;

// System and generic codes go through the shared OS formatter with their raw number, giving the "
// (os error N)" form. Codes of any other category fall back to Boost's own message.
std::string os_error_text(const boost::system::error_code& error) {
  if (error.category() == boost::system::system_category() ||
      error.category() == boost::system::generic_category()) {
    return ruvane::os_error_text(error.value());
  }
  return error.message();
}

std::string websocket_error_text(const boost::system::error_code& error, const std::string& tls_detail) {
  const auto& category = error.category();
  if (error == websocket::error::closed) return connection_closed_normally;
  if (category == boost::asio::error::get_ssl_category() || category == boost::asio::ssl::error::get_stream_category()) {
    std::string text = "TLS error: " + error.message();
    if (!tls_detail.empty()) text += " (" + tls_detail + ")";
    return text;
  }
  // The category is taken from a sample code, so any WebSocket protocol code lands here; closed
  // was already handled above.
  if (category == websocket::make_error_code(websocket::error::closed).category()) {
    if (error == websocket::error::bad_frame_payload) return "UTF-8 encoding error";
    if (error == websocket::error::message_too_big || error == websocket::error::buffer_overflow) {
      return "Space limit exceeded: Message too long";
    }
    return "WebSocket protocol error: " + error.message();
  }
  if (category == http::make_error_code(http::error::end_of_stream).category()) {
    if (error == http::error::end_of_stream) return "IO error: unexpected end of file";
    return "HTTP format error: " + error.message();
  }
  // asio's eof is not a system code, so it gets its own text rather than "IO error: " followed by
  // Boost's message.
  if (error == boost::asio::error::eof) return "IO error: unexpected end of file";
  return "IO error: " + os_error_text(error);
}

}  // namespace ruvane::signaling
