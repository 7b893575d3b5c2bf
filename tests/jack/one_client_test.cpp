// One JACK client per run: while the test host lists the drivers and
// starts and stops audio on a dummy jackd, a client of the test's own
// watches every client that registers on the server. Only the driver's
// client, "Ruvane", may appear: the driver scan opens none.
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/jack_server.hpp"
#include "support/test_host_process.hpp"

namespace {

using namespace std::chrono_literals;
using ruvane::test_support::jack_client_deadline;
using ruvane::test_support::JackServer;
using ruvane::testing::TestHostProcess;

// The names of the clients that register on a server from now on.
class RegistrationWatch {
 public:
  explicit RegistrationWatch(const std::string& server) {
    jack_status_t status{};
    client_ = jack_client_open("ruvane-test-watch",
                               static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                               server.c_str());
    if (client_ == nullptr) return;
    jack_set_client_registration_callback(client_, &RegistrationWatch::on_registration, this);
    if (jack_activate(client_) != 0) {
      jack_client_close(client_);
      client_ = nullptr;
    }
  }
  ~RegistrationWatch() {
    if (client_ != nullptr) jack_client_close(client_);
  }
  RegistrationWatch(const RegistrationWatch&) = delete;
  RegistrationWatch& operator=(const RegistrationWatch&) = delete;

  bool watching() const { return client_ != nullptr; }

  std::vector<std::string> registered() const {
    std::lock_guard lock(mutex_);
    return registered_;
  }

 private:
  // libjack's notification thread.
  static void on_registration(const char* name, int registered, void* self) {
    if (registered == 0) return;
    auto* watch = static_cast<RegistrationWatch*>(self);
    std::lock_guard lock(watch->mutex_);
    watch->registered_.emplace_back(name);
  }

  jack_client_t* client_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<std::string> registered_;
};

TEST(OneJackClient, ListingDriversAndStartingAudioOpenNoClientButTheDrivers) {
  JackServer server;
  ASSERT_TRUE(server.running());
  RegistrationWatch watch(server.name());
  ASSERT_TRUE(watch.watching());
  TestHostProcess host({"--audio", "jack"}, {"JACK_DEFAULT_SERVER=" + server.name(), "NO_COLOR=1"});

  const std::string driver = "JACK (" + server.name() + ")";
  EXPECT_EQ(host.invoke("list_asio_drivers"), R"({"ok":[")" + driver + R"("]})");
  EXPECT_EQ(host.invoke("start_audio"), R"({"ok":null})");
  ASSERT_TRUE(host.wait_for_log("ASIO full-duplex running", jack_client_deadline));
  EXPECT_EQ(host.invoke("list_asio_drivers"), R"({"ok":[")" + driver + R"("]})");
  EXPECT_EQ(host.invoke("stop_audio"), R"({"ok":null})");
  ASSERT_TRUE(host.wait_for_log("ASIO stopped", jack_client_deadline));
  // The server tells the watch of the registrations in their order: once
  // the driver's client is there, a scan's client would be there before it.
  const auto deadline = std::chrono::steady_clock::now() + jack_client_deadline;
  auto registered = watch.registered();
  while (std::find(registered.begin(), registered.end(), "Ruvane") == registered.end() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    registered = watch.registered();
  }
  EXPECT_EQ(registered, std::vector<std::string>{"Ruvane"}) << host.log();
}

}  // namespace
