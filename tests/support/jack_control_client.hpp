#pragma once
// A JACK client of the test's own on a server: what a member does with
// jack_bufsize, qjackctl or a patchbay (change the period, drop and make
// connections), and what it can see (the connections of a port).

#include <jack/jack.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ruvane::test_support {

class JackControlClient {
 public:
  // Opens the client on `server` (JackNoStartServer); check opened().
  explicit JackControlClient(const std::string& server);
  ~JackControlClient();
  JackControlClient(const JackControlClient&) = delete;
  JackControlClient& operator=(const JackControlClient&) = delete;

  bool opened() const { return client_ != nullptr; }

  // Asks the server for `frames`; with `wait`, returns once the server runs
  // at it.
  ::testing::AssertionResult change_period(jack_nframes_t frames, bool wait = true);

  ::testing::AssertionResult connect(const std::string& from, const std::string& to);
  ::testing::AssertionResult disconnect(const std::string& from, const std::string& to);

  // The ports connected to `port`, sorted.
  std::vector<std::string> connections(const std::string& port) const;

 private:
  jack_client_t* client_ = nullptr;
};

}  // namespace ruvane::test_support
