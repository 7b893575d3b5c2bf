// The engine through what a member's desktop does during a jam: the daemon
// runs with its session manager (WirePlumber) and pipewire-pulse, as on a
// desktop, and the sound card goes and comes back or another takes its
// place under two engines, a media player plays,
// the member routes by hand and changes the period, the graph moves to
// another rate, the daemon freezes for a while.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pipewire/desktop.hpp"
#include "support/net_testing.hpp"
#include "support/stream_window.hpp"

namespace ruvane {
namespace {

using namespace std::chrono_literals;
using namespace testing;  // the desktop's helpers (desktop.hpp)
using net_audio::testing::bind_loopback;
using net_audio::testing::port_of;
using net_audio::testing::wait_until;

// A desktop as members have it: WirePlumber and pipewire-pulse beside the
// daemon, a sound card's sink that drives the graph, a graph that may run
// at 48000 or 44100 Hz.
PipeWireSetup desktop_with_session() {
  PipeWireSetup setup;
  setup.session = true;
  setup.allowed_rates = {48000, 44100};
  return setup;
}

// Two engines on the desktop, streaming to each other.
struct Jam {
  TestHostProcess a;
  TestHostProcess b;

  explicit Jam(const PipeWireDaemon& daemon) : a(engine(daemon)), b(engine(daemon)) {}

  ::testing::AssertionResult start() {
    for (auto* host : {&a, &b}) {
      if (auto started = start_audio(*host); !started) return started;
    }
    const std::uint16_t port_a = port_of(bind_loopback()), port_b = port_of(bind_loopback());
    if (a.invoke("connect_peer", connect_peer_args(port_b, port_a)) != ok_null ||
        b.invoke("connect_peer", connect_peer_args(port_a, port_b)) != ok_null) {
      return ::testing::AssertionFailure() << "connect_peer failed:\n" << a.log() << "\n" << b.log();
    }
    return both_play(20s);
  }

  // Both engines run and hear each other within `timeout`: asio_ok, and
  // packets come in.
  ::testing::AssertionResult both_play(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (auto* host : {&a, &b}) {
      const auto received = number(ok_of(host->invoke("net_status")), "packets_received");
      const bool plays = wait_until(
          [&] {
            const auto status = ok_of(host->invoke("net_status"));
            return field(status, "asio_ok") == "true" && number(status, "packets_received") > received + 100;
          },
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
      if (!plays) {
        return ::testing::AssertionFailure() << "an engine does not play: " << host->invoke("net_status")
                                             << "\n" << host->log();
      }
    }
    return ::testing::AssertionSuccess();
  }
};

// What `jack_lsp -c PORT` lists as connected to `port`, sorted.
std::vector<std::string> connections_of(const PipeWireDaemon& daemon, const std::string& port) {
  ChildProcess lsp({"jack_lsp", "-c", port}, daemon.client_environment());
  lsp.wait_for_end(30s);
  std::vector<std::string> connected;
  bool in_port = false;
  std::istringstream lines(lsp.log());
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    if (line[0] != ' ') {
      in_port = line == port;
    } else if (in_port) {
      connected.push_back(line.substr(line.find_first_not_of(' ')));
    }
  }
  std::sort(connected.begin(), connected.end());
  return connected;
}

::testing::AssertionResult jack_tool(const PipeWireDaemon& daemon, std::vector<std::string> argv) {
  ChildProcess tool(argv, daemon.client_environment());
  const auto status = tool.wait_for_end(30s);
  if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << argv[0] << " failed:\n" << tool.log();
}

constexpr const char* removed_by_hand = "JACK connection removed by hand; it stays removed";

// The log lines of `log` that name a connection of the engine's.
std::vector<std::string> connection_lines(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find("JACK connection") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

// Two engines on the desktop; PipeWire shows the second one's client,
// named "Ruvane" as the first, to the others as "Ruvane-NN".
struct TwoEngines {
  Jam jam;
  std::string second;  // "Ruvane-NN"

  explicit TwoEngines(const PipeWireDaemon& daemon) : jam(daemon) {}

  ::testing::AssertionResult start(const PipeWireDaemon& daemon) {
    if (auto started = jam.start(); !started) return started;
    const auto right = connections_of(daemon, "system:playback_FR");
    const auto other = std::ranges::find_if(right, [](const std::string& port) { return port != "Ruvane:out_2"; });
    if (right.size() != 2 || other == right.end()) {
      return ::testing::AssertionFailure() << "the right output has " << ::testing::PrintToString(right);
    }
    second = other->substr(0, other->find(':'));
    return ::testing::AssertionSuccess();
  }
};

// How long the sound card stays away.
struct Absence {
  const char* name;
  std::chrono::milliseconds away;
};

void PrintTo(const Absence& absence, std::ostream* out) { *out << absence.name; }

class SoundCardAway : public PipeWireDesktop, public ::testing::WithParamInterface<Absence> {};

// The sound card is unplugged (its node goes) and plugged in again (a node
// of the same name comes back), as a USB interface replugged, a resume from
// suspend or a profile switch does, at once or after a while: the jam goes
// on without a rejoin, and the engines' connections to the card are made
// again, but for those their members had removed. Each member removes one
// of its own engine's, and each engine knows its own ports (the second
// one's by the name the others see).
TEST_P(SoundCardAway, TheJamOutlivesIt) {
  ASSERT_NO_FATAL_FAILURE(start_desktop(desktop_with_session()));
  TwoEngines engines(daemon());
  ASSERT_TRUE(engines.start(daemon()));
  auto& jam = engines.jam;
  const std::string second = engines.second;
  ASSERT_TRUE(jack_tool(daemon(), {"jack_disconnect", "Ruvane:out_2", "system:playback_FR"}));
  ASSERT_TRUE(jack_tool(daemon(), {"jack_disconnect", second + ":out_1", "system:playback_FL"}));
  // Each engine noted its member's (before the card goes, as a member would
  // unplug it a while before).
  const std::string first_removal = std::string(removed_by_hand) + " port=Ruvane:out_2 device_port=system:playback_FR";
  const std::string second_removal =
      fmt::format("{} port={}:out_1 device_port=system:playback_FL", removed_by_hand, second);
  ASSERT_TRUE(jam.a.wait_for_log(first_removal, 20s));
  ASSERT_TRUE(jam.b.wait_for_log(second_removal, 20s));
  const std::vector<std::string> left{"Ruvane:out_1"}, right{second + ":out_2"};
  ASSERT_EQ(connections_of(daemon(), "system:playback_FL"), left);
  ASSERT_EQ(connections_of(daemon(), "system:playback_FR"), right);
  const auto inputs = connections_of(daemon(), "microphone:capture_1");

  ASSERT_EQ(daemon().remove_node("system"), "");
  if (GetParam().away > 0ms) {
    // The card is gone once its ports are (the engines' connections to it
    // with them); it then stays away: the situation tested, not a wait for
    // a state.
    ASSERT_TRUE(wait_until([&] { return connections_of(daemon(), "Ruvane:out_1").empty(); }, 20s));
    std::this_thread::sleep_for(GetParam().away);
  }
  ASSERT_EQ(daemon().add_sink("system"), "");
  const auto back = std::chrono::steady_clock::now();
  EXPECT_TRUE(jam.both_play(5s));
  std::printf("[ measured ] both engines play %.3f s after the sink came back\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count());
  expect_streaming_at(measure_stream(jam.a, jam.b, 3s), 750);
  for (auto* host : {&jam.a, &jam.b}) {
    EXPECT_EQ(host->log().find("ASIO stopped"), std::string::npos) << host->log();
  }
  EXPECT_TRUE(wait_until([&] { return connections_of(daemon(), "system:playback_FL") == left &&
                                      connections_of(daemon(), "system:playback_FR") == right; },
                         20s))
      << ::testing::PrintToString(connections_of(daemon(), "system:playback_FL"))
      << ::testing::PrintToString(connections_of(daemon(), "system:playback_FR")) << jam.a.log() << jam.b.log();
  EXPECT_EQ(connections_of(daemon(), "microphone:capture_1"), inputs);
  // Each engine named its own ports only.
  for (const auto& line : connection_lines(jam.b.log())) {
    EXPECT_NE(line.find("port=" + second + ":"), std::string::npos) << line;
  }
  for (const auto& line : connection_lines(jam.a.log())) {
    EXPECT_NE(line.find("port=Ruvane:"), std::string::npos) << line;
  }
  // And the card plays them again.
  JackTestClient ear = ear_on_the_sink();
  EXPECT_TRUE(ear.wait_for_peak(0.1, jack_client_deadline)) << jam.a.log();
}

INSTANTIATE_TEST_SUITE_P(Desktop, SoundCardAway,
                         ::testing::Values(Absence{"BackAtOnce", 0ms}, Absence{"BackAfter3s", 3000ms}),
                         [](const ::testing::TestParamInfo<Absence>& absence) { return absence.param.name; });

// The sound card goes and another one comes (WirePlumber makes it the
// default): the engines connect to it as at their start, and the jam plays
// on through it within 2 s of its coming. When the first card comes back,
// the connections to it come back and those to the stand-in go.
TEST_F(PipeWireDesktop, AnotherSoundCardTakesOverTheJam) {
  ASSERT_NO_FATAL_FAILURE(start_desktop(desktop_with_session()));
  TwoEngines engines(daemon());
  ASSERT_TRUE(engines.start(daemon()));
  auto& jam = engines.jam;
  std::vector<std::string> left = {"Ruvane:out_1", engines.second + ":out_1"};
  std::sort(left.begin(), left.end());  // as connections_of lists them
  ASSERT_EQ(connections_of(daemon(), "system:playback_FL"), left);

  ASSERT_EQ(daemon().remove_node("system"), "");
  ASSERT_TRUE(wait_until([&] { return connections_of(daemon(), "system:playback_FL").empty(); }, 20s));
  ASSERT_EQ(daemon().add_sink("card2"), "");
  const auto came = std::chrono::steady_clock::now();
  EXPECT_TRUE(jam.both_play(2s));
  std::printf("[ measured ] both engines play %.3f s after the other sink came\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - came).count());
  EXPECT_TRUE(wait_until([&] { return connections_of(daemon(), "card2:playback_FL") == left; }, 20s))
      << ::testing::PrintToString(connections_of(daemon(), "card2:playback_FL")) << jam.a.log() << jam.b.log();
  for (auto* host : {&jam.a, &jam.b}) {
    EXPECT_NE(host->log().find("JACK connection made to another sound card in place of the one that went"),
              std::string::npos)
        << host->log();
    EXPECT_EQ(host->log().find("ASIO stopped"), std::string::npos) << host->log();
  }

  ASSERT_EQ(daemon().add_sink("system"), "");
  EXPECT_TRUE(wait_until([&] { return connections_of(daemon(), "system:playback_FL") == left &&
                                      connections_of(daemon(), "card2:playback_FL").empty(); },
                         20s))
      << ::testing::PrintToString(connections_of(daemon(), "card2:playback_FL")) << jam.a.log() << jam.b.log();
  EXPECT_TRUE(jam.both_play(5s));
}

// The daemon freezes (SIGSTOP) for longer than the stall takes, then thaws:
// the jam screen shows the stall while it lasts, and the engine plays on.
TEST_F(PipeWireDesktop, AFrozenDaemonIsAPause) {
  ASSERT_NO_FATAL_FAILURE(start_desktop());
  auto host = engine(daemon());
  ASSERT_TRUE(start_audio(host));
  JackTestClient ear = ear_on_the_sink();
  ASSERT_TRUE(ear.wait_for_peak(0.1, jack_client_deadline)) << host.log();

  daemon().send(SIGSTOP);
  const auto stalled = host.wait_for_log(stall_warning, 20s);
  const auto shown = field(ok_of(host.invoke("net_status")), "asio_error");
  daemon().send(SIGCONT);
  ASSERT_TRUE(stalled);
  EXPECT_EQ(shown, fmt::format("\"{}\"", stall_warning));

  ASSERT_TRUE(host.wait_for_log("ASIO callback resumed after a pause", 20s));
  const auto status = ok_of(host.invoke("net_status"));
  EXPECT_EQ(field(status, "asio_ok"), "true") << status;
  EXPECT_EQ(field(status, "asio_error"), "null") << status;
  // Heard again: the stall line is in the log now, so keeps_hearing's own
  // check of it does not apply.
  const auto heard_before = ear.peaks().size();
  ASSERT_TRUE(wait_until([&] { return ear.peaks().size() >= heard_before + 20; }, 60s)) << ear.process().log();
  const auto peaks = ear.peaks();
  EXPECT_GT(*std::max_element(peaks.begin() + static_cast<std::ptrdiff_t>(heard_before + 10), peaks.end()), 0.1)
      << ear.process().log() << "\n" << host.log();
  EXPECT_EQ(host.log().find("ASIO stopped"), std::string::npos) << host.log();
}

// One second of a 440 Hz tone, 16-bit stereo at 48000 Hz, as a WAV file.
void write_tone_wav(const std::string& path) {
  constexpr std::uint32_t rate = 48000, frames = 48000;
  std::ofstream out(path, std::ios::binary);
  const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + frames * 4);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(2);
  u32(rate);
  u32(rate * 4);
  u16(4);
  u16(16);
  out.write("data", 4);
  u32(frames * 4);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const auto sample = static_cast<std::int16_t>(8000 * std::sin(2 * 3.14159265358979 * 440 * i / rate));
    u16(static_cast<std::uint16_t>(sample));
    u16(static_cast<std::uint16_t>(sample));
  }
}

// One jam through a desktop's day: a media player plays beside it, the
// member routes by hand and then changes the period, and the graph moves
// to another rate. The engine plays on through each, and the routing stays
// the member's.
TEST_F(PipeWireDesktop, TheJamGoesOnThroughWhatTheDesktopDoes) {
  ASSERT_NO_FATAL_FAILURE(start_desktop(desktop_with_session()));
  auto host = engine(daemon());
  ASSERT_TRUE(start_audio(host));
  JackTestClient ear = ear_on_the_sink();
  ASSERT_TRUE(ear.wait_for_peak(0.1, jack_client_deadline)) << host.log();
  ASSERT_EQ(number(meters_when(host, [](const std::string& m) { return number(m, "buffer_size") == 256; }),
                   "buffer_size"),
            256U)
      << host.log();

  {
    SCOPED_TRACE("a media player");
    const std::string wav = ::testing::TempDir() + "ruvane-tone.wav";
    write_tone_wav(wav);
    ChildProcess player({"pw-play", wav}, daemon().tool_environment());
    EXPECT_TRUE(keeps_hearing(ear, host));
    const auto played = player.wait_for_end(30s);
    EXPECT_TRUE(played && WIFEXITED(*played) && WEXITSTATUS(*played) == 0) << player.log();
    EXPECT_EQ(number(ok_of(host.invoke("get_meters")), "buffer_size"), 256U);
    std::remove(wav.c_str());
  }
  {
    SCOPED_TRACE("routing by hand, then a new period");
    ASSERT_TRUE(jack_tool(daemon(), {"jack_disconnect", "microphone:capture_1", "Ruvane:in_1"}));
    ASSERT_TRUE(jack_tool(daemon(), {"jack_disconnect", "Ruvane:out_1", "system:playback_FL"}));
    ASSERT_TRUE(jack_tool(daemon(), {"jack_connect", "Ruvane:out_1", "system:playback_FR"}));
    ASSERT_EQ(daemon().set_setting("clock.force-quantum", "128"), "");
    const auto meters = meters_when(host, [](const std::string& m) { return number(m, "buffer_size") == 128; });
    EXPECT_EQ(number(meters, "buffer_size"), 128U) << host.log();
    EXPECT_TRUE(keeps_hearing(ear, host));
    std::printf("[ measured ] 256 -> 128 frames on PipeWire: longest callback gap so far %llu ms\n",
                static_cast<unsigned long long>(number(ok_of(host.invoke("net_status")), "max_asio_gap_ms")));
    EXPECT_EQ(connections_of(daemon(), "Ruvane:in_1"), std::vector<std::string>{});
    EXPECT_EQ(connections_of(daemon(), "Ruvane:in_2"), std::vector<std::string>{"microphone:capture_2"});
    EXPECT_EQ(connections_of(daemon(), "Ruvane:out_1"), std::vector<std::string>{"system:playback_FR"});
    EXPECT_EQ(connections_of(daemon(), "Ruvane:out_2"), std::vector<std::string>{"system:playback_FR"});
    ASSERT_EQ(daemon().set_setting("clock.force-quantum", "0"), "");
  }
  {
    SCOPED_TRACE("a new sample rate");
    ASSERT_EQ(daemon().set_setting("clock.force-rate", "44100"), "");
    ASSERT_TRUE(host.wait_for_log("JACK sample rate changed from=48000 to=44100", 20s));
    const auto status = ok_of(host.invoke("net_status"));
    EXPECT_EQ(number(status, "sample_rate"), 44100U) << status;
    const auto meters = ok_of(host.invoke("get_meters"));
    const auto frames = static_cast<double>(number(meters, "buffer_size"));
    EXPECT_NEAR(std::stod(field(meters, "latency_ms")), 2000.0 * frames / 44100, 1e-9) << meters;
    EXPECT_TRUE(keeps_hearing(ear, host));
  }
  EXPECT_EQ(host.log().find(unnoticed_change), std::string::npos) << host.log();
}

}  // namespace
}  // namespace ruvane
