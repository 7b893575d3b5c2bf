#pragma once
// A small blocking HTTP/1.1 server for the test host: one thread accepts,
// one thread per connection reads requests and writes the handler's answer.
// Every request gets an answer: one that cannot be read (malformed, header
// or body too large, not completed in time) a 4xx status with a short text,
// after which the connection is closed. A connection that stays idle for
// the idle time is closed and its thread ends.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ruvane::test_host {

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // path and query as sent
  std::string body;
};

struct HttpResponse {
  unsigned status = 200;
  std::string content_type = "application/json";
  std::string body;
};

// Called on a connection thread; may block.
using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

struct HttpLimits {
  std::uint64_t body_bytes = 1024 * 1024;   // larger: 413
  std::uint32_t header_bytes = 16 * 1024;   // request line and header fields; larger: 431
  std::chrono::milliseconds idle{5000};     // longest wait for the client to send or read
};

class HttpServer {
 public:
  // Binds host:port (port 0 picks a free one) and starts accepting.
  // Throws boost::system::system_error when it cannot listen there.
  HttpServer(const std::string& host, std::uint16_t port, HttpHandler handler, HttpLimits limits = {});
  // Stops accepting, ends every connection and joins all threads; waits
  // for handlers that are running.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ruvane::test_host
