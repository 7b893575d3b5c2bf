#pragma once
// A small blocking HTTP/1.1 server for the test host: one thread accepts,
// one thread per connection reads requests and writes the handler's answer.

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

class HttpServer {
 public:
  // Binds host:port (port 0 picks a free one) and starts accepting.
  HttpServer(const std::string& host, std::uint16_t port, HttpHandler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ruvane::test_host
