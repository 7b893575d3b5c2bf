// A sound card that goes and comes back while the engine plays on jackd:
// the connections our ports had to it come back with it as they were when
// it went (the member's own included, one the member removed staying
// removed), whether it is away for no time at all or for a second; another
// card there takes its place while it is away, and gives it back when it
// returns. The card is a JACK client of the test's own with physical ports
// on a server that has none of its own; the engine runs in this process,
// so ThreadSanitizer sees the keeper's thread beside JACK's.
#include <gtest/gtest.h>

#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "audio_engine/audio_engine_state.hpp"
#include "audio_engine/audio_session.hpp"
#include "log/capture.hpp"
#include "platform/jack/jack_host.hpp"
#include "support/jack_control_client.hpp"
#include "support/jack_server.hpp"
#include "support/log_wait.hpp"
#include "support/net_testing.hpp"

namespace ruvane::platform {
namespace {

using namespace std::chrono_literals;
using audio_engine::AudioEngineState;
using net_audio::testing::wait_until;
using test_support::jack_client_deadline;
using test_support::JackControlClient;
using test_support::JackServer;

constexpr const char* made_again = "JACK connection made again as its device came back";
constexpr const char* removed_by_hand = "JACK connection removed by hand; it stays removed";
constexpr const char* stand_in_made = "JACK connection made to another sound card in place of the one that went";
constexpr const char* stand_in_removed = "JACK connection to the stand-in sound card removed as the first came back";

// A sound card as a JACK client: two capture and two playback ports,
// physical, under a prefix of the test's choice ("capture_1" ...,
// "pro_capture_1" ...). Its ports go and come back as a card's do when it
// is unplugged, suspended or switched to another profile; or the whole
// client closes and opens again.
class FakeSoundCard {
 public:
  FakeSoundCard(std::string server, std::string name) : server_(std::move(server)), name_(std::move(name)) {
    open();
  }
  ~FakeSoundCard() { close(); }
  FakeSoundCard(const FakeSoundCard&) = delete;
  FakeSoundCard& operator=(const FakeSoundCard&) = delete;

  bool opened() const { return client_ != nullptr; }

  void add_ports(const std::string& prefix) {
    for (const std::string kind : {"capture", "playback"}) {
      for (int channel = 1; channel <= 2; ++channel) {
        const auto name = prefix + kind + "_" + std::to_string(channel);
        const unsigned long flags =
            (kind == "capture" ? JackPortIsOutput : JackPortIsInput) | JackPortIsPhysical | JackPortIsTerminal;
        ports_.push_back({prefix, jack_port_register(client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, flags, 0)});
      }
    }
  }

  void remove_ports(const std::string& prefix) {
    std::erase_if(ports_, [&](const Port& port) {
      if (port.prefix != prefix) return false;
      jack_port_unregister(client_, port.handle);
      return true;
    });
  }

  // The client ends (its ports and connections with it) and starts again
  // under the same name, with its first ports.
  void reopen() {
    close();
    open();
  }

 private:
  struct Port {
    std::string prefix;
    jack_port_t* handle;
  };

  void open() {
    jack_status_t status{};
    client_ = jack_client_open(name_.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                               &status, server_.c_str());
    if (client_ == nullptr) return;
    add_ports("");
    // jackd connects only the ports of active clients.
    if (jack_activate(client_) != 0) close();
  }

  void close() {
    if (client_ == nullptr) return;
    jack_client_close(client_);
    client_ = nullptr;
    ports_.clear();
  }

  std::string server_;
  std::string name_;
  jack_client_t* client_ = nullptr;
  std::vector<Port> ports_;
};

// One connection, as "from>to".
std::string edge(const std::string& from, const std::string& to) { return from + ">" + to; }

// The engine's connections to the card at the run's start.
std::vector<std::string> defaults_to(const std::string& prefix) {
  return {edge("card:" + prefix + "capture_1", "Ruvane:in_1"), edge("card:" + prefix + "capture_2", "Ruvane:in_2"),
          edge("Ruvane:out_1", "card:" + prefix + "playback_1"),
          edge("Ruvane:out_2", "card:" + prefix + "playback_2")};
}

std::vector<std::string> sorted(std::vector<std::string> edges) {
  std::sort(edges.begin(), edges.end());
  return edges;
}

// An engine playing on a server whose only sound card is the test's.
class CardOnJackd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.running());
    ASSERT_TRUE(card_.opened());
    ASSERT_TRUE(controls_.opened());
    ::setenv("JACK_DEFAULT_SERVER", server_.name().c_str(), 1);
    ASSERT_TRUE(audio_engine::start_audio(engine_, make_jack_host).has_value());
    ASSERT_TRUE(ruvane::testing::wait_for_line(capture_, "ASIO full-duplex running", jack_client_deadline));
    ASSERT_TRUE(has_connections(defaults_to("")));
  }

  void TearDown() override {
    const bool ran = capture_.contains("ASIO full-duplex running");
    audio_engine::stop_audio(engine_);
    // The run ends on its own thread, closing its JACK client; the test's
    // clients close after it (libjack's clients closing on two threads at
    // once may hang for good).
    if (ran) {
      EXPECT_TRUE(ruvane::testing::wait_for_line(capture_, "ASIO stopped", jack_client_deadline));
    }
  }

  // Every connection of the engine's ports, sorted.
  std::vector<std::string> connections() const {
    std::vector<std::string> edges;
    for (const std::string port : {"Ruvane:in_1", "Ruvane:in_2"}) {
      for (const auto& from : controls_.connections(port)) edges.push_back(edge(from, port));
    }
    for (const std::string port : {"Ruvane:out_1", "Ruvane:out_2"}) {
      for (const auto& to : controls_.connections(port)) edges.push_back(edge(port, to));
    }
    return sorted(edges);
  }

  // Waits until the engine's connections are `expected`; the failure shows
  // them and the log.
  ::testing::AssertionResult has_connections(std::vector<std::string> expected) const {
    expected = sorted(expected);
    if (wait_until([&] { return connections() == expected; }, 20s)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the engine's connections are " << ::testing::PrintToString(connections())
                                         << ", not " << ::testing::PrintToString(expected) << ":\n"
                                         << ruvane::testing::whole_log(capture_);
  }

  std::size_t lines_with(const std::string& text) const {
    const auto lines = capture_.lines();
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
  }

  JackServer server_{48000, 256, 0};
  FakeSoundCard card_{server_.name(), "card"};
  log::LogCapture capture_;
  AudioEngineState engine_;
  JackControlClient controls_{server_.name()};
};

// What the member did to the connections before the card went.
enum class MemberRouting { untouched, removed_one, removed_and_made_again, made_one };
// How the card goes: its ports go, or its whole client.
enum class CardGoes { ports, client };

struct AwayCase {
  std::string name;
  std::chrono::milliseconds away;
  MemberRouting routing;
  CardGoes goes = CardGoes::ports;
};

void PrintTo(const AwayCase& away, std::ostream* out) { *out << away.name; }

class CardAway : public CardOnJackd, public ::testing::WithParamInterface<AwayCase> {};

// The card goes and comes back after a while: the connections come back as
// they were when it went.
TEST_P(CardAway, TheConnectionsComeBackAsTheyWere) {
  const auto& away = GetParam();
  auto expected = defaults_to("");
  if (away.routing == MemberRouting::removed_one || away.routing == MemberRouting::removed_and_made_again) {
    ASSERT_TRUE(controls_.disconnect("Ruvane:out_1", "card:playback_1"));
    // A while before the card goes, as a member unplugs it.
    ASSERT_TRUE(ruvane::testing::wait_for_line(capture_, removed_by_hand, 20s));
    if (away.routing == MemberRouting::removed_and_made_again) {
      ASSERT_TRUE(controls_.connect("Ruvane:out_1", "card:playback_1"));
    } else {
      std::erase(expected, edge("Ruvane:out_1", "card:playback_1"));
    }
  }
  if (away.routing == MemberRouting::made_one) {
    ASSERT_TRUE(controls_.connect("Ruvane:out_1", "card:playback_2"));
    expected.push_back(edge("Ruvane:out_1", "card:playback_2"));
  }
  ASSERT_TRUE(has_connections(expected));

  if (away.goes == CardGoes::client) {
    // Closed and opened again: away for as long as that takes.
    card_.reopen();
  } else {
    card_.remove_ports("");
    // The situation tested: the card away this long (not a wait for a state).
    std::this_thread::sleep_for(away.away);
    card_.add_ports("");
  }

  EXPECT_TRUE(has_connections(expected));
  EXPECT_TRUE(wait_until([&] { return lines_with(made_again) == expected.size(); }, 20s))
      << ruvane::testing::whole_log(capture_);
  EXPECT_EQ(lines_with(removed_by_hand), away.routing == MemberRouting::untouched ||
                                                 away.routing == MemberRouting::made_one
                                             ? 0U
                                             : 1U)
      << ruvane::testing::whole_log(capture_);
  EXPECT_EQ(lines_with(stand_in_made), 0U) << ruvane::testing::whole_log(capture_);
}

std::vector<AwayCase> away_cases() {
  std::vector<AwayCase> cases;
  const std::pair<const char*, std::chrono::milliseconds> aways[] = {
      {"AtOnce", 0ms}, {"For50ms", 50ms}, {"For300ms", 300ms}, {"For1s", 1000ms}};
  const std::pair<const char*, MemberRouting> routings[] = {
      {"Untouched", MemberRouting::untouched},
      {"OneRemoved", MemberRouting::removed_one},
      {"OneRemovedAndMadeAgain", MemberRouting::removed_and_made_again},
      {"OneMadeByTheMember", MemberRouting::made_one}};
  for (const auto& [away_name, away] : aways) {
    for (const auto& [routing_name, routing] : routings) {
      cases.push_back({std::string(away_name) + routing_name, away, routing});
    }
  }
  for (const auto& [routing_name, routing] : routings) {
    cases.push_back({std::string("ClientReopened") + routing_name, 0ms, routing, CardGoes::client});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Keeper, CardAway, ::testing::ValuesIn(away_cases()),
                         [](const ::testing::TestParamInfo<AwayCase>& away) { return away.param.name; });

// The card comes back under other port names: those ports stand in for
// it and get the connections of the run's start. Then the card comes back
// as it was: its connections come back, the stand-in's go.
TEST_F(CardOnJackd, AnotherCardStandsInUntilTheFirstComesBack) {
  card_.remove_ports("");
  card_.add_ports("pro_");
  EXPECT_TRUE(has_connections(defaults_to("pro_")));
  EXPECT_TRUE(wait_until([&] { return lines_with(stand_in_made) == 4; }, 20s)) << ruvane::testing::whole_log(capture_);
  EXPECT_TRUE(capture_.contains(std::string(stand_in_made) + " port=Ruvane:out_1 device_port=card:pro_playback_1"))
      << ruvane::testing::whole_log(capture_);

  card_.add_ports("");
  EXPECT_TRUE(has_connections(defaults_to("")));
  EXPECT_TRUE(wait_until([&] { return lines_with(stand_in_removed) == 4; }, 20s))
      << ruvane::testing::whole_log(capture_);
  EXPECT_EQ(lines_with(made_again), 4U) << ruvane::testing::whole_log(capture_);
}

}  // namespace
}  // namespace ruvane::platform
