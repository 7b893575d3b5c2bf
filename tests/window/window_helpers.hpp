#pragma once
// What the window tests share beyond the X session: free ports, scratch
// folders, the program's child processes, waiting, and scripts for the
// page probe.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ruvane::window_testing {

// A UDP port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_udp_port();

// A new empty folder under /tmp.
std::string temporary_directory();

// The live processes below `pid` (children, grandchildren, ...) whose name
// starts with `name` (Linux keeps 15 characters of it).
std::vector<pid_t> descendants_named(pid_t pid, const std::string& name);

// Polls `done` every 100 ms until it holds; false once `timeout` has passed.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// A script file for ruvane-window-probe: `body`, the body of an async
// function, runs in every page that loads, with
//   call(cmd, args)       a command through the page's bridge: {ok} or {error}
//   report(value)         writes "probe:<JSON>" to the console (standard error)
//   until(test)           resolves with test()'s first truthy value, polled every 50 ms (60 s at most)
//   untilTrue(predicate)  awaits an async predicate until it holds (60 s at most)
// An exception that escapes `body` is reported as {error: message}.
std::string probe_script(const std::string& body);

}  // namespace ruvane::window_testing
