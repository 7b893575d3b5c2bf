/*
 * Checks the logging subscriber through LogCapture, which installs a filter and an optional colour
 * setting and collects each formatted line; every test logs through the level functions and checks
 * which lines arrive, their text, colour and wholeness across threads. Captures nest: destroying
 * an inner one hands output back to the outer one. The install_from_environment tests run in child
 * processes under EXPECT_EXIT, because installing is process-wide and a second install ends the
 * process.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "log/capture.hpp"
#include "log/log.hpp"
#include "log/subscriber.hpp"

namespace ruvane::log {
namespace {

TEST(Subscriber, WritesFilteredEventsToItsSink) {
  // Only net_audio at debug and above passes: voice_qos passes as a child target, shown in the
  // expected line as ruvane_app::net_audio::voice_qos; audio_engine and realtime are outside it
  // even at error; trace is below debug.
  LogCapture capture(*parse_filter("ruvane_app::net_audio=debug"));
  debug(targets::voice_qos, "QoS flow added", {{"peer", "10.0.0.2:9000"}});
  debug(targets::audio_engine, "hidden");
  error(targets::realtime, "hidden too");
  trace(targets::net_audio, "too verbose");
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  // ends_with leaves whatever the line carries before the level unchecked, so only the level, full
  // target, message and fields are pinned.
  EXPECT_TRUE(lines[0].ends_with(
      "DEBUG ruvane_app::net_audio::voice_qos: QoS flow added peer=10.0.0.2:9000"))
      << lines[0];
}

TEST(Subscriber, EnabledFollowsTheInstalledFilter) {
  // A bare level with no target lets stun through at warn but not at info; enabled answers from
  // the installed filter without writing anything.
  LogCapture capture(*parse_filter("warn"));
  EXPECT_TRUE(enabled(Level::warn, targets::stun));
  EXPECT_FALSE(enabled(Level::info, targets::stun));
}

TEST(Subscriber, CaptureRestoresThePreviousSubscriber) {
  LogCapture outer;
  {
    LogCapture inner;
    info(targets::stun, "inner");
    EXPECT_TRUE(inner.contains("inner"));
  }
  info(targets::stun, "outer");
  EXPECT_TRUE(outer.contains("outer"));
  // When 'inner' was logged the inner capture was active, so the outer one never saw it; output
  // returns to the outer capture only after the inner scope ends.
  EXPECT_FALSE(outer.contains("inner"));
}

TEST(Subscriber, ColouredSubscriberWritesCodes) {
  // The second argument turns colour on for this capture.
  LogCapture capture(Filter::default_filter(), true);
  info(targets::stun, "hello");
  ASSERT_EQ(capture.lines().size(), 1u);
  // The level text is padded to five characters and wrapped in escape codes; find lets the rest of
  // the line vary.
  EXPECT_NE(capture.lines()[0].find("\x1b[32m INFO\x1b[0m"), std::string::npos);
}

TEST(Subscriber, LinesFromManyThreadsStayWhole) {
  LogCapture capture;
  std::vector<std::thread> threads;
  // 4 threads × 200 lines = 800; exactly 800 lines, each still holding the message followed by its
  // first field, shows that concurrent writes neither split nor merged lines.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) info(targets::net_audio, "Sent packet", {{"t", t}, {"seq", i}});
    });
  }
  for (auto& thread : threads) thread.join();
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 800u);
  for (const auto& line : lines) EXPECT_NE(line.find(": Sent packet t="), std::string::npos);
}

TEST(Subscriber, WaitForSeesALineFromAnotherThread) {
  LogCapture capture;
  std::thread later([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    warn(targets::direct_asio, "late line");
  });
  // wait_for returns as soon as the line appears, so the 10 s bound only limits a failure; a 1 ms
  // wait for a line never logged must return false.
  EXPECT_TRUE(capture.wait_for("late line", std::chrono::seconds(10)));
  later.join();
  EXPECT_FALSE(capture.wait_for("never", std::chrono::milliseconds(1)));
}

TEST(ColourFromEnvironment, OffOnlyWhenNoColorIsNotEmpty) {
  ::unsetenv("NO_COLOR");
  // Colour stays on when NO_COLOR is unset or empty; only a non-empty value turns it off.
  EXPECT_TRUE(colour_from_environment());
  ::setenv("NO_COLOR", "", 1);
  EXPECT_TRUE(colour_from_environment());
  ::setenv("NO_COLOR", "1", 1);
  EXPECT_FALSE(colour_from_environment());
  ::unsetenv("NO_COLOR");
}

// The whole start-up path in a child process: standard output goes to a
// file, the child exits 0 when the file holds exactly what it should.
void install_and_log_in_child(const char* ruvane_log, const char* no_color,
                              bool expect_output, bool expect_colour) {
  if (ruvane_log) ::setenv("RUVANE_LOG", ruvane_log, 1); else ::unsetenv("RUVANE_LOG");
  if (no_color) ::setenv("NO_COLOR", no_color, 1); else ::unsetenv("NO_COLOR");
  std::FILE* out = std::tmpfile();
  // Exit code 3 keeps a failed tmpfile apart from a content mismatch, which exits 1.
  if (out == nullptr) std::_Exit(3);
  // stdout is flushed before its descriptor is redirected, so output buffered earlier cannot land
  // in the file; the second flush puts every logged line in the file before it is rewound and
  // read.
  std::fflush(stdout);
  ::dup2(::fileno(out), STDOUT_FILENO);
  install_from_environment();
  error(targets::audio_engine, "an error", {{"n", 1}});
  info(targets::audio_engine, "an info");
  debug(targets::audio_engine, "a debug");
  std::fflush(stdout);
  std::rewind(out);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  // The error and info lines must be present and the debug line absent, so the threshold in effect
  // is info; when expect_output is false the file must be empty instead.
  const bool has_output = text.find("an error") != std::string::npos &&
                          text.find("an info") != std::string::npos &&
                          text.find("a debug") == std::string::npos;
  const bool empty = text.empty();
  const bool coloured = text.find("\x1b[") != std::string::npos;
  const bool ok = (expect_output ? has_output : empty) && coloured == expect_colour;
  // EXPECT_EXIT matches its pattern against the child's stderr, so echoing the captured text there
  // also shows it when a check fails.
  std::fputs(text.c_str(), stderr);
  // _Exit skips exit handlers and stdio flushing, so the child ends with exactly this code.
  std::_Exit(ok ? 0 : 1);
}

TEST(InstallFromEnvironment, AbsentVariableWritesInfoAndAboveInColour) {
  EXPECT_EXIT(install_and_log_in_child(nullptr, nullptr, true, true), testing::ExitedWithCode(0),
              "");
}

TEST(InstallFromEnvironment, NoColorOneWritesPlainLines) {
  EXPECT_EXIT(install_and_log_in_child(nullptr, "1", true, false), testing::ExitedWithCode(0), "");
}

TEST(InstallFromEnvironment, EmptyNoColorKeepsColour) {
  EXPECT_EXIT(install_and_log_in_child(nullptr, "", true, true), testing::ExitedWithCode(0), "");
}

TEST(InstallFromEnvironment, UnparsableValueIsReportedThenNothingIsLogged) {
  // The report must quote the rejected value; expect_output false also requires that nothing at
  // all reached stdout.
  EXPECT_EXIT(install_and_log_in_child("ruvane_app=debug=trace", nullptr, false, false),
              testing::ExitedWithCode(0), "RUVANE_LOG value \"ruvane_app=debug=trace\".*=");
}

TEST(InstallFromEnvironment, NonUtf8ValueIsReportedThenDefaultApplies) {
  // Unlike an unparsable value, invalid bytes are reported and logging then goes ahead with output
  // and colour, as when the variable is absent.
  EXPECT_EXIT(install_and_log_in_child("\xc3\x28", nullptr, true, true),
              testing::ExitedWithCode(0), "not valid UTF-8");
}

TEST(InstallFromEnvironment, SecondInstallIsFatal) {
  // stdout goes to a temporary file so the first install's output stays out of the check; the
  // second install must exit with code 101 and say so on stderr.
  EXPECT_EXIT(
      {
        std::FILE* sink = std::tmpfile();
        if (sink) ::dup2(::fileno(sink), STDOUT_FILENO);
        install_from_environment();
        install_from_environment();
      },
      testing::ExitedWithCode(101), "already installed");
}

}  // namespace
}  // namespace ruvane::log
