/*
 * Runs the test host as a child process and talks to it over loopback HTTP. The constructor starts
 * the binary on port 0, then polls the child's log until the "listening on" line is complete and
 * reads the chosen port from it. invoke wraps a command and its arguments into a JSON body and
 * posts it through http_request. http_request opens a new connection for every call and reads
 * until the host closes it. ok_of and error_body shape answer bodies so tests can compare them.
 */
#include "support/test_host_process.hpp"

#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "json/writer.hpp"

namespace ruvane::testing {

namespace {

// Loops because send may accept only part of the buffer. MSG_NOSIGNAL turns a peer that has closed
// into a failed send instead of a SIGPIPE that would end the test process.
bool send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

HttpResult http_request(std::uint16_t port, const std::string& method, const std::string& target,
                        const std::string& body) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Any failure before a response yields a default HttpResult: status 0 and an empty body.
  if (fd < 0) return {};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return {};
  }
  // Connection: close lets the read loop below end when the server closes, so no Content-Length
  // parsing is needed.
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                        "Connection: close\r\nContent-Type: application/json\r\n" +
                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  std::string response;
  if (send_all(fd, request)) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      response.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);

  HttpResult result;
  const auto head_end = response.find("\r\n\r\n");
  // Without a complete head or an "HTTP/1.1 " status line the status stays 0. For "HTTP/1.1 404
  // Not Found", atoi from offset 9 reads 404.
  if (head_end == std::string::npos || response.compare(0, 9, "HTTP/1.1 ") != 0) return result;
  result.status = std::atoi(response.c_str() + 9);
  result.body = response.substr(head_end + 4);
  return result;
}

TestHostProcess::TestHostProcess(std::vector<std::string> arguments,
                                 std::vector<std::string> environment) {
  // Port 0 lets the system pick a free port; the real port is learned only from the log line.
  std::vector<std::string> argv{RUVANE_TEST_HOST_PATH, "--listen", "127.0.0.1:0"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  process_.emplace(std::move(argv), std::move(environment));

  const std::string marker = "listening on http://127.0.0.1:";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string text = process_->log();
    const auto at = text.find(marker);
    // Requires the newline after the marker, so a port whose digits are still being written (":4"
    // of ":45123") is not read too early.
    if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
      port_ = static_cast<std::uint16_t>(std::atoi(text.c_str() + at + marker.size()));
      return;
    }
    // A host that exits during startup throws at once with its log, instead of waiting out the 30
    // s deadline.
    if (process_->ended()) throw std::runtime_error("the test host ended at start: " + text);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("the test host did not start: " + process_->log());
}

std::string TestHostProcess::invoke(const std::string& name, const std::string& args_json) const {
  // args_json is inserted verbatim and must already be JSON; only the name is quoted.
  const std::string body = "{\"cmd\":" + json::quote(name) + ",\"args\":" + args_json + "}";
  // The HTTP status is dropped; a failed request returns an empty string.
  return http_request(port_, "POST", "/invoke", body).body;
}

std::optional<int> TestHostProcess::stop_within(std::chrono::milliseconds timeout) {
  ::kill(pid(), SIGTERM);
  return process_->wait_for_end(timeout);
}

std::string ok_of(const std::string& body) {
  const std::string prefix = "{\"ok\":";
  // For {"ok":{"a":1}} the result is {"a":1}; any body not of that shape, such as an error, gives
  // an empty string.
  if (body.compare(0, prefix.size(), prefix) != 0 || body.back() != '}') return {};
  return body.substr(prefix.size(), body.size() - prefix.size() - 1);
}

std::string error_body(const std::string& error_text) {
  return "{\"error\":" + json::quote(error_text) + "}";
}

}  // namespace ruvane::testing
