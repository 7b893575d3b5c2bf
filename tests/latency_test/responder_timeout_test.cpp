// Leaving responder mode after more than 5 s without the bandmate's test.
#include <gtest/gtest.h>

#include "audio_engine/audio_engine_state.hpp"
#include "latency_test/responder_timeout.hpp"
#include "log/capture.hpp"

namespace ruvane::latency_test {
namespace {

// One second in nanoseconds, the unit of responder_activity_ns and of the now value passed in.
constexpr std::uint64_t second = 1'000'000'000;

TEST(ResponderTimeout, LeavesOnlyAfterMoreThanFiveIdleSeconds) {
  struct Case {
    const char* name;
    bool responding;
    std::uint64_t activity_ns;
    std::uint64_t now_ns;
    bool leaves;
  };
  // The idle time is now minus the last activity and must exceed 5 s strictly: 6 s minus 1 s
  // stays, one nanosecond more leaves, and an activity stamped after now never times out.
  const Case cases[] = {
      {"not responding", false, 0, 60 * second, false},
      {"idle 4.5 s", true, 1 * second, 5'500'000'000, false},
      {"idle exactly 5 s", true, 1 * second, 6 * second, false},
      {"idle 5 s and 1 ns", true, 1 * second, 6 * second + 1, true},
      {"idle 5.5 s", true, 1 * second, 6'500'000'000, true},
      {"activity stamped after now", true, 9 * second, 6 * second, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::LogCapture log;
    audio_engine::LatencyTestState latency;
    latency.responder_mode.store(c.responding);
    latency.test_mode.store(true);
    latency.responder_activity_ns.store(c.activity_ns);

    check_responder_timeout_at(latency, c.now_ns);

    EXPECT_EQ(latency.responder_mode.load(), c.responding && !c.leaves);
    // test_mode is cleared only on leaving, so a side that is not responding keeps it even after
    // 60 s.
    EXPECT_EQ(latency.test_mode.load(), !c.leaves);
    // The log line must carry its target as well as its text.
    EXPECT_EQ(log.contains("Latency test responder timed out, leaving test mode"), c.leaves);
    if (c.leaves) {
      EXPECT_TRUE(log.contains("ruvane_app::latency_test"));
    }
  }
}

TEST(ResponderTimeout, FreshActivityKeepsResponding) {
  audio_engine::LatencyTestState latency;
  latency.responder_mode.store(true);
  latency.test_mode.store(true);
  // check_responder_timeout reads the state's own clock, so an activity stamped just before is
  // well inside the 5 s.
  latency.responder_activity_ns.store(latency.nanos_now());
  check_responder_timeout(latency);
  EXPECT_TRUE(latency.responder_mode.load());
  EXPECT_TRUE(latency.test_mode.load());
}

}  // namespace
}  // namespace ruvane::latency_test
