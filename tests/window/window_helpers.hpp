#pragma once
// What the window tests share beyond the X session: free ports, scratch
// folders, the program's child processes, waiting, scripts for the page
// probe, a JACK client's ports, and the page that stopped working.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ruvane::window_testing {

class Program;

// How long a step that a busy machine slows down may take (the window
// showing, the page loading, audio starting); every wait ends as soon as its
// step is done.
inline constexpr std::chrono::seconds ready{90};

// A rectangle of the screen or of a screenshot, in pixels.
struct Box {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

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

// How often `part` occurs in `text`, not overlapping.
std::size_t occurrences(const std::string& text, const std::string& part);

// The ports that the JACK client `client` has on the server `server`, as
// jack_lsp lists them ("client:port"); nothing when jack_lsp lists no port
// at all (it did not reach the server: a running server has its own).
std::optional<std::vector<std::string>> jack_client_ports(const std::string& server, const std::string& client);

// Ends the program's web process each time its page has loaded, until the
// window gives up and shows the page saying that Ruvane's page stopped
// working (the error line "The page's web process ended 3 times within
// 60 s"). The page's probe must report `probe:{"page":"program"` on every
// load of the program's page. Returns what went wrong, with the program's
// output, or how many web processes it ended. Each step (a load, a new
// process, its end seen) may take up to `step`.
std::expected<std::size_t, std::string> end_web_processes_until_the_page_stops(const Program& program,
                                                                               std::chrono::milliseconds step);

}  // namespace ruvane::window_testing
