// The test host's HTTP server under requests it cannot serve: every one is
// answered with a 4xx status, and idle connections give their thread back.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/test_host_process.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ruvane::testing::TestHostProcess;

// A raw TCP connection to the host, for requests no HTTP client would send.
class RawConnection {
 public:
  // The connect result is stored rather than thrown so tests can assert on it. The socket is
  // closed in the destructor whether or not connect succeeded.
  explicit RawConnection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }

  // Sends everything; false when the server stopped taking it.
  bool send_all(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      // MSG_NOSIGNAL matters here because the host may close mid-body after deciding on 413;
      // without it, SIGPIPE would end the test.
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Everything the server sends until it closes the connection, or until
  // `limit` passes (then `closed` stays false).
  std::string read_until_closed(std::chrono::milliseconds limit) {
    std::string got;
    const auto deadline = Clock::now() + limit;
    // Reset on every call, so closed describes only this read.
    closed = false;
    while (Clock::now() < deadline) {
      pollfd entry{fd_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // The poll timeout is the time left, clamped at zero. A timeout or poll error ends the loop
      // with closed still false.
      if (::poll(&entry, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) break;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      // Both an orderly close (0) and a receive error count as the connection being closed.
      if (n <= 0) {
        closed = true;
        break;
      }
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

  bool closed = false;

 private:
  int fd_;
  bool connected_ = false;
};

// The status code of the first response line, or 0.
int status_of(const std::string& response) {
  // At least 12 characters are needed for three status digits at offset 9; "HTTP/1.1 413 ..."
  // gives 413.
  if (response.rfind("HTTP/1.1 ", 0) != 0 || response.size() < 12) return 0;
  return std::stoi(response.substr(9, 3));
}

std::size_t thread_count(pid_t pid) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    ++count;
  }
  return count;
}

bool wait_for_threads(pid_t pid, std::size_t count, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  // Polls every 20 ms until the count is exactly equal, so a count above the target also keeps
  // waiting.
  while (thread_count(pid) != count) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class HttpLimits : public ::testing::Test {
 protected:
  TestHostProcess host{{"--audio", "none"}};
};

TEST_F(HttpLimits, RequestsThatCannotBeServedGetA4xxAndTheHostGoesOn) {
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  // 413 is expected for an oversized body, 431 for an oversized header, and 400 for anything
  // malformed. The chunked case announces the same ten million bytes as a hexadecimal chunk size.
  const Case cases[] = {
      {"10 MB body",
       "POST /invoke HTTP/1.1\r\nHost: x\r\nContent-Length: 10000000\r\n\r\n" + std::string(10'000'000, 'a'), 413},
      {"10 MB body, chunked",
       "POST /invoke HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n989680\r\n" +
           std::string(10'000'000, 'a') + "\r\n0\r\n\r\n",
       413},
      {"100 kB header", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(100'000, 'b') + "\r\n\r\n", 431},
      {"garbage request line", "GARBAGE\r\n\r\n", 400},
      {"binary bytes", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15), 400},
      {"no version", "GET /invoke\r\n\r\n", 400},
      {"bad header line", "POST /invoke HTTP/1.1\r\nHost x\r\n\r\n", 400},
      {"bad content length", "POST /invoke HTTP/1.1\r\nContent-Length: -5\r\n\r\n", 400},
  };
  // A new connection for each case, since each refused request must end with the host closing it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection connection(host.port());
    ASSERT_TRUE(connection.connected());
    // The result is ignored because the host may stop reading once it has chosen the status.
    connection.send_all(c.request);  // the host may stop reading early
    const std::string response = connection.read_until_closed(10s);
    EXPECT_EQ(status_of(response), c.status) << response.substr(0, 200);
    EXPECT_NE(response.find("Connection: close"), std::string::npos) << response.substr(0, 200);
    // The host must close the connection within the 10 s read limit, as its Connection: close
    // header promises.
    EXPECT_TRUE(connection.closed);
  }
  // After all the refusals, the host still answers a normal command with the fresh meters.
  EXPECT_EQ(host.invoke("get_meters"), R"({"ok":{"peak":0.0,"buffer_size":0,"latency_ms":0.0}})");
}

TEST_F(HttpLimits, IdleConnectionsAreClosedAndTheirThreadsEnd) {
  // The baseline that the host must return to once the idle connections are gone.
  const std::size_t threads_before = thread_count(host.pid());

  // Ten that never send, five with half a request, one after a full
  // request with keep-alive.
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 10; ++i) idle.push_back(std::make_unique<RawConnection>(host.port()));
  std::vector<std::unique_ptr<RawConnection>> partial;
  for (int i = 0; i < 5; ++i) {
    partial.push_back(std::make_unique<RawConnection>(host.port()));
    // Announces 100 body bytes but sends only six, so the request never completes.
    partial.back()->send_all("POST /invoke HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"cmd\"");
  }
  RawConnection kept(host.port());
  // The body is exactly 22 bytes (20 of JSON plus two spaces). With no Connection: close, HTTP/1.1
  // keep-alive leaves the socket open after the answer.
  kept.send_all("POST /invoke HTTP/1.1\r\nHost: x\r\nContent-Length: 22\r\n\r\n{\"cmd\":\"get_meters\"}  ");
  // 16 is 10 idle plus 5 partial plus 1 kept, one thread each. Waiting here ensures every
  // connection is accepted before timing starts.
  ASSERT_TRUE(wait_for_threads(host.pid(), threads_before + 16, 20s)) << thread_count(host.pid());

  // The connections time out in parallel, so although they are read one after another, the total
  // stays near a single idle timeout.
  const auto start = Clock::now();
  for (auto& connection : idle) {
    // Connections that never sent anything are closed with no response; partial requests instead
    // get 408.
    EXPECT_EQ(connection->read_until_closed(15s), "");  // closed without a word
    EXPECT_TRUE(connection->closed);
  }
  for (auto& connection : partial) {
    EXPECT_EQ(status_of(connection->read_until_closed(15s)), 408);
    EXPECT_TRUE(connection->closed);
  }
  const std::string answered = kept.read_until_closed(15s);
  EXPECT_EQ(status_of(answered), 200) << answered;
  EXPECT_TRUE(kept.closed);
  const auto waited = Clock::now() - start;
  // The bounds allow for the idle timeout plus the time spent reading the sixteen connections in
  // turn.
  EXPECT_GT(waited, 3s);  // not closed at once: a pause of a few seconds is fine
  EXPECT_LT(waited, 12s);

  // Every per-connection thread must end, bringing the count back to the baseline.
  EXPECT_TRUE(wait_for_threads(host.pid(), threads_before, 20s)) << thread_count(host.pid()) << " " << threads_before;
  EXPECT_EQ(host.invoke("get_meters"), R"({"ok":{"peak":0.0,"buffer_size":0,"latency_ms":0.0}})");
}

}  // namespace
