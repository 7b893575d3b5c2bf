/*
 * Opens a JACK client on an already running server with the given name, never starting one, so
 * tests can change the server's period and wire or inspect ports, with failures reported as gtest
 * assertion results naming what was refused.
 */
#include "support/jack_control_client.hpp"

#include <algorithm>
#include <chrono>

#include "support/net_testing.hpp"

namespace ruvane::test_support {

using namespace std::chrono_literals;

JackControlClient::JackControlClient(const std::string& server) {
  jack_status_t status{};
  // The status is not read; a failed open leaves client_ null, which the destructor skips.
  client_ = jack_client_open("member-controls", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                             &status, server.c_str());
}

JackControlClient::~JackControlClient() {
  if (client_ != nullptr) jack_client_close(client_);
}

::testing::AssertionResult JackControlClient::change_period(jack_nframes_t frames, bool wait) {
  if (jack_set_buffer_size(client_, frames) != 0) {
    return ::testing::AssertionFailure() << "the server refused " << frames << " frames";
  }
  // The server may accept a new size before running at it, so with `wait` this polls
  // jack_get_buffer_size for up to 20 s; without it, success means only that the request was
  // accepted.
  if (wait && !net_audio::testing::wait_until([&] { return jack_get_buffer_size(client_) == frames; }, 20s)) {
    return ::testing::AssertionFailure() << "the server still runs at " << jack_get_buffer_size(client_)
                                         << " frames, not " << frames;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult JackControlClient::connect(const std::string& from, const std::string& to) {
  if (const int status = jack_connect(client_, from.c_str(), to.c_str()); status != 0) {
    return ::testing::AssertionFailure() << "could not connect " << from << " to " << to << " (" << status << ")";
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult JackControlClient::disconnect(const std::string& from, const std::string& to) {
  if (const int status = jack_disconnect(client_, from.c_str(), to.c_str()); status != 0) {
    return ::testing::AssertionFailure() << "could not disconnect " << from << " from " << to << " (" << status
                                         << ")";
  }
  return ::testing::AssertionSuccess();
}

std::vector<std::string> JackControlClient::connections(const std::string& port) const {
  std::vector<std::string> out;
  jack_port_t* handle = jack_port_by_name(client_, port.c_str());
  if (handle == nullptr) return out;
  // JACK returns a null-terminated array it allocated, or null when the port has no connections;
  // an unknown port also yields an empty list. Sorting lets tests compare lists without depending
  // on JACK's order.
  const char** names = jack_port_get_all_connections(client_, handle);
  if (names == nullptr) return out;
  for (const char** name = names; *name != nullptr; ++name) out.emplace_back(*name);
  jack_free(static_cast<void*>(names));
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace ruvane::test_support
