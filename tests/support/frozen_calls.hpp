#pragma once
// Commands through the test host while its audio server is frozen
// (SIGSTOP): none of them may hold the window. The calls run on a thread of
// the test's own, and build_info is called over and over beside them, as
// the front end's polls keep coming; after them, a few more build_info
// calls, as the window goes on. A call that needs the server itself (a
// listing) is sent and not waited for, as the front end awaits it while
// its polls go on; it answers when it can, the calls after it go on. The
// server is let go only once every other call answered, or the deadline
// passed.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/test_host_process.hpp"

namespace ruvane::testing {

struct CommandCall {
  std::string name;
  std::string args = "{}";
  // The call needs the server: its answer may come after the thaw.
  bool needs_server = false;
};

struct FrozenCalls {
  // Every call and every build_info answered before the server was let go.
  bool answered = false;
  std::vector<std::string> replies;          // of the calls, in order (after the thaw)
  std::chrono::milliseconds calls_took{};    // all the calls together
  std::size_t build_infos = 0;               // build_info answers while frozen
  std::chrono::milliseconds slowest_build_info{};
  // A line for the test's output with the times measured.
  std::string diagnostic() const;
};

// Runs `freeze` (which returns once the server is frozen and the engine
// has seen it), makes the calls, and runs `thaw` once they answered or
// `deadline` passed. Returns after the thaw, when every call has ended.
FrozenCalls call_while_frozen(const TestHostProcess& host, const std::vector<CommandCall>& calls,
                              const std::function<void()>& freeze, const std::function<void()>& thaw,
                              std::chrono::milliseconds deadline);

}  // namespace ruvane::testing
