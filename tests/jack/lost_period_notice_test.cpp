// An engine on jackd follows a change of the server's period that no
// notice tells it of in time: a change that lands while the driver prepares
// or re-creates its buffers, between its reading of the period and the
// moment its notice handler can compare with what it read, or a notice lost
// outright. The engine ends at the server's period and plays. A change the
// driver learns of where it happened (its own look at the period once its
// buffers exist, a notice during a re-creation) is followed at once; only a
// change nothing told of is left to the watchdog, which warns that it found
// it.
//
// The real server's timing seldom lands a change in those few instructions,
// so the driver's seams (period_test_seams.hpp) put it there: the period
// changes from the driver's own thread right after it read the period, and
// notices can be dropped. The engine runs in this process, so
// ThreadSanitizer sees the driver's threads.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "audio_engine/audio_engine_state.hpp"
#include "audio_engine/audio_session.hpp"
#include "log/capture.hpp"
#include "platform/jack/jack_host.hpp"
#include "platform/jack/period_test_seams.hpp"
#include "support/jack_control_client.hpp"
#include "support/jack_server.hpp"
#include "support/log_wait.hpp"
#include "support/net_testing.hpp"

namespace ruvane::platform {
namespace {

using namespace std::chrono_literals;
using audio_engine::AudioEngineState;
using net_audio::testing::wait_until;
using ruvane::testing::whole_log;
using test_support::jack_client_deadline;
using test_support::JackControlClient;
using test_support::JackServer;

constexpr const char* re_created_line = "ASIO buffers re-created buffer_size=";
constexpr const char* lost_notice_warning =
    "ASIO driver runs at a new buffer size or sample rate without having said so; re-creating its "
    "buffers";

// The sizes the engine's buffers were re-created at, in order.
std::vector<std::uint32_t> re_created_sizes(const log::LogCapture& capture) {
  std::vector<std::uint32_t> sizes;
  for (const auto& line : capture.lines()) {
    const auto at = line.find(re_created_line);
    if (at == std::string::npos) continue;
    sizes.push_back(static_cast<std::uint32_t>(
        std::strtoul(line.c_str() + at + std::string_view(re_created_line).size(), nullptr, 10)));
  }
  return sizes;
}

long lines_with(const log::LogCapture& capture, std::string_view text) {
  long count = 0;
  for (const auto& line : capture.lines()) count += line.find(text) != std::string::npos ? 1 : 0;
  return count;
}

struct PeriodCase {
  const char* name;
  // The driver drops the server's period notices for the whole run.
  bool notices_lost;
  // The driver's period read after which the server's period changes to
  // period_in_read (1: as the buffers are prepared; 2: as they are first
  // re-created); 0: none.
  int change_after_read;
  jack_nframes_t period_in_read;
  // The period the member sets once the engine runs; 0: none.
  jack_nframes_t period_once_running;
  // The sizes the buffers are re-created at, in order; the last is the
  // server's period in the end.
  std::vector<std::uint32_t> re_created;
  // Whether only the watchdog can find the change (and says so, once).
  bool found_by_watchdog;
};

void PrintTo(const PeriodCase& row, std::ostream* out) { *out << row.name; }

// The seams back at rest on every way out.
struct SeamsAtRest {
  SeamsAtRest() = default;
  SeamsAtRest(const SeamsAtRest&) = delete;
  SeamsAtRest& operator=(const SeamsAtRest&) = delete;
  ~SeamsAtRest() {
    period_test_seams::set_after_period_read({});
    period_test_seams::set_period_notices_lost(false);
  }
};

// The engine stopped on every way out, and its audio thread ended (the
// engine's destructor waits for it) before the server and the seams go.
struct EngineRun {
  AudioEngineState engine;
  EngineRun() = default;
  EngineRun(const EngineRun&) = delete;
  EngineRun& operator=(const EngineRun&) = delete;
  ~EngineRun() { audio_engine::stop_audio(engine); }
};

class LostPeriodNotice : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(LostPeriodNotice, TheEngineEndsAtTheServersPeriodAndPlays) {
  const auto& row = GetParam();
  JackServer server(48000, 256);
  ASSERT_TRUE(server.running());
  ::setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
  // The member's client, and the one that changes the period inside the
  // driver's read (the member's may still wait for the server's answer
  // then), each opened where the case needs it.
  std::optional<JackControlClient> member;
  std::optional<JackControlClient> in_read;
  if (row.period_once_running != 0) {
    ASSERT_TRUE(member.emplace(server.name()).opened());
  }
  if (row.change_after_read != 0) {
    ASSERT_TRUE(in_read.emplace(server.name()).opened());
  }

  const SeamsAtRest seams;
  // Touched by the engine's audio thread alone until the run's end has
  // waited for that thread.
  int reads = 0;
  std::string change_in_read_failure;
  period_test_seams::set_after_period_read([&] {
    if (++reads != row.change_after_read) return;
    if (auto changed = in_read->change_period(row.period_in_read); !changed) {
      change_in_read_failure = changed.message();
    }
  });
  period_test_seams::set_period_notices_lost(row.notices_lost);

  log::LogCapture capture;
  {
    EngineRun run;
    ASSERT_TRUE(audio_engine::start_audio(run.engine, make_jack_host).has_value());
    ASSERT_TRUE(ruvane::testing::wait_for_line(capture, "ASIO full-duplex running buffer_size=256",
                                               jack_client_deadline));
    // Not waited for: the driver's thread may change it again at once.
    if (row.period_once_running != 0) {
      ASSERT_TRUE(member->change_period(row.period_once_running, false));
    }

    ASSERT_TRUE(wait_until([&] { return re_created_sizes(capture).size() >= row.re_created.size(); }, 20s))
        << "the buffers were not re-created at the server's period; the engine stayed silent at a "
           "stale one:\n"
        << whole_log(capture);
    const std::uint32_t period = row.re_created.back();
    ASSERT_EQ(run.engine.buffer_size.load(), period) << whole_log(capture);
    // Audio flows at the server's period: ten calls counted, one by one
    // (each one a gap measured after the measure was cleared).
    for (int call = 0; call < 10; ++call) {
      run.engine.counters->max_asio_gap_ms.store(0);
      ASSERT_TRUE(wait_until([&] { return run.engine.counters->max_asio_gap_ms.load() > 0; }, 20s))
          << "the engine's callback does not run at " << period << " frames:\n"
          << whole_log(capture);
    }
    EXPECT_EQ(run.engine.asio_error.copy(), std::nullopt) << whole_log(capture);
  }
  EXPECT_EQ(change_in_read_failure, "");
  if (row.change_after_read != 0) {
    EXPECT_GE(reads, row.change_after_read);
  }
  EXPECT_EQ(re_created_sizes(capture), row.re_created) << whole_log(capture);
  EXPECT_EQ(lines_with(capture, lost_notice_warning), row.found_by_watchdog ? 1 : 0)
      << (row.found_by_watchdog ? "the watchdog did not say it found the change itself:\n"
                                : "the change was lost: the engine stayed silent at a stale period "
                                  "until the watchdog found it:\n")
      << whole_log(capture);
  EXPECT_FALSE(capture.contains("stalled")) << whole_log(capture);
}

INSTANTIATE_TEST_SUITE_P(
    , LostPeriodNotice,
    ::testing::Values(
        // jackd tells a client its period as it activates, after the
        // buffers exist; PipeWire's layer may tell it while the driver
        // still prepares them, and the driver drops a notice it has nothing
        // to compare with. Lost here either way: the driver's own look at
        // the period once its buffers exist finds the change.
        PeriodCase{"AChangeWhileTheBuffersArePrepared", true, 1, 128, 0, {128}, false},
        // 256 -> 128, and back to 256 while the buffers are re-created at
        // 128: the notice of the return names 256, the size of the buffers
        // being replaced, and must still ask for another re-creation.
        PeriodCase{"AReturnWhileTheBuffersAreReCreated", false, 2, 256, 128, {128, 256}, false},
        // No notice at all: cycles at another period than the buffers'
        // are what the watchdog finds.
        PeriodCase{"AChangeNoNoticeToldOf", true, 0, 0, 128, {128}, true}),
    [](const ::testing::TestParamInfo<PeriodCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace ruvane::platform
