/*
 * Runs setup_realtime_audio_thread against a fake set of system calls, and checks the order of the
 * calls, the values passed to them and the lines logged to the realtime target. FakeSystem keeps
 * the answers and the recorded values in statics that every test shares. SetUp puts the answers
 * back to success before each test, and each ops() call empties the call list.
 */
#include "realtime/realtime_setup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/capture.hpp"
#include "log/log.hpp"

namespace ruvane::realtime {
namespace {

// What the fake system calls saw and answer.
struct FakeSystem {
  // These are static so that the captureless lambdas in ops() can reach them.
  static inline bool process_ok = true;
  static inline bool thread_ok = true;
  static inline unsigned processors = 8;
  static inline bool pin_ok = true;
  static inline bool working_set_ok = true;
  // ops() empties this list, so it holds only the calls made since the last ops() call.
  static inline std::vector<std::string> calls;
  // Nothing resets these three, so after a step is skipped they still hold what an earlier run
  // passed.
  static inline std::uint64_t pinned_mask = 0;
  static inline std::uint64_t set_min = 0;
  static inline std::uint64_t set_max = 0;

  // The braced list fills RealtimeOps's members in their declared order, so the lambdas must keep
  // the order process, thread, processors, pin, working set.
  static RealtimeOps ops() {
    calls.clear();
    return {
        [] { calls.emplace_back("process"); return process_ok; },
        [] { calls.emplace_back("thread"); return thread_ok; },
        [] { calls.emplace_back("processors"); return processors; },
        [](std::uint64_t mask) { calls.emplace_back("pin"); pinned_mask = mask; return pin_ok; },
        [](std::uint64_t lo, std::uint64_t hi) {
          calls.emplace_back("working_set");
          set_min = lo;
          set_max = hi;
          return working_set_ok;
        },
    };
  }
};

// The realtime target's lines, without time stamps.
std::vector<std::string> realtime_lines(const log::LogCapture& capture) {
  std::vector<std::string> out;
  for (const auto& line : capture.lines()) {
    const auto at = line.find("ruvane_audio::realtime: ");
    // 24 is the length of "ruvane_audio::realtime: ", so only the message after the target is
    // kept. Lines from other targets are dropped.
    if (at != std::string::npos) out.push_back(line.substr(at + 24));
  }
  return out;
}

class RealtimeSetup : public testing::Test {
 protected:
  // The statics outlive each test, so the answers are reset here to success with 8 processors.
  void SetUp() override {
    FakeSystem::process_ok = FakeSystem::thread_ok = FakeSystem::pin_ok =
        FakeSystem::working_set_ok = true;
    FakeSystem::processors = 8;
  }
  log::LogCapture capture;
};

// With 8 processors, the thread is pinned to the last core, 7, which gives mask 1 << 7 = 128. The
// working set is locked from 64 MiB (67108864) to 256 MiB (268435456).
TEST_F(RealtimeSetup, EveryStepInOrderWithItsValues) {
  setup_realtime_audio_thread(FakeSystem::ops());
  EXPECT_EQ(FakeSystem::calls,
            (std::vector<std::string>{"process", "thread", "processors", "pin", "working_set"}));
  EXPECT_EQ(FakeSystem::pinned_mask, 128U);
  EXPECT_EQ(FakeSystem::set_min, 67108864U);
  EXPECT_EQ(FakeSystem::set_max, 268435456U);
  EXPECT_EQ(realtime_lines(capture),
            (std::vector<std::string>{"Process: HIGH_PRIORITY_CLASS",
                                      "Audio thread: THREAD_PRIORITY_TIME_CRITICAL",
                                      "Audio thread pinned to CPU core core=7",
                                      "Process working set locked: 64–256 MB"}));
}

// Every call is still made when they all fail. A refused process priority class logs nothing, and
// each other failure logs one line.
TEST_F(RealtimeSetup, FailuresAreWarningsAndARefusedPriorityClassIsSilent) {
  FakeSystem::process_ok = FakeSystem::thread_ok = FakeSystem::pin_ok =
      FakeSystem::working_set_ok = false;
  setup_realtime_audio_thread(FakeSystem::ops());
  EXPECT_EQ(FakeSystem::calls.size(), 5U);
  EXPECT_EQ(realtime_lines(capture),
            (std::vector<std::string>{"Could not set thread priority on Windows",
                                      "Could not pin audio thread to core on Windows",
                                      "Could not set working set size on Windows"}));
  // Every captured line is a warning, so no success line slips in beside them.
  for (const auto& line : capture.lines()) EXPECT_NE(line.find(" WARN "), std::string::npos);
}

// With one processor, the last core is core 0 (mask 1). With zero processors, the pin call is
// skipped, but the working set is still set.
TEST_F(RealtimeSetup, OneProcessorPinsCpuZeroAndNoneSkipsPinning) {
  FakeSystem::processors = 1;
  setup_realtime_audio_thread(FakeSystem::ops());
  EXPECT_EQ(FakeSystem::pinned_mask, 1U);
  EXPECT_TRUE(capture.contains("Audio thread pinned to CPU core core=0"));

  // ops() empties the call list, so the list checked below holds only the second run's calls.
  FakeSystem::processors = 0;
  setup_realtime_audio_thread(FakeSystem::ops());
  EXPECT_EQ(FakeSystem::calls,
            (std::vector<std::string>{"process", "thread", "processors", "working_set"}));
}

// The mask sets the bit of the last CPU, numbered n−1, taken modulo 64. So 64 sets bit 63, 65
// wraps to bit 0 (mask 1), and 130 gives bit 129 mod 64 = 1 (mask 2).
TEST(LastCpuMask, BitNumberTakenModulo64) {
  EXPECT_EQ(last_cpu_mask(1), 1U);
  EXPECT_EQ(last_cpu_mask(8), 128U);
  EXPECT_EQ(last_cpu_mask(64), std::uint64_t{1} << 63);
  EXPECT_EQ(last_cpu_mask(65), 1U);
  EXPECT_EQ(last_cpu_mask(130), 2U);
}

}  // namespace
}  // namespace ruvane::realtime
