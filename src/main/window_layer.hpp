#pragma once
// The window layer: the toolkit that shows the program's windows with their
// web views, serves the asset table to them under the program's own origin
// and carries the pages' command calls. One implementation per platform
// (src/platform/gtk on Linux).

#include <expected>
#include <functional>
#include <string>

#include "app/responder.hpp"
#include "main/app_config.hpp"

namespace ruvane::window {

// Receives every command call of a page: the name, the JSON text of the
// argument object, and the responder that answers the page's promise. Runs on
// the main (window) thread; the responder may answer from any thread.
using CommandHandler =
    std::function<void(const std::string& name, const std::string& arguments_json, const app::Responder&)>;

// Ends everything that a page ran and that a fresh page could neither show
// nor stop, and returns a text for the log saying what was ended. Called on
// the main (window) thread when a page's web process has ended, before
// anything is loaded in its place, and when a new page has replaced the old
// one (a reload, a navigation, a way back), before the new page can call a
// command; everything has ended when it returns.
using EndPageSessions = std::function<std::string()>;

// Test tools only: a script run in the page after it loads, and the page's
// console written to standard output. The program sets neither.
struct ProbeOptions {
  std::string page_script;
  bool console_to_stdout = false;
};

// Opens the display. Fails with the toolkit's description. Main thread.
std::expected<void, std::string> open_display();

// Creates each configured window with its web view, loading its page from
// the asset table, and runs the event loop on the calling (main) thread.
// When a page's web process ends, `end_page_sessions` runs and the page is
// loaded again; at the third end within a minute a fixed page saying that
// Ruvane's page stopped working takes its place for good. When any other
// load replaces a page, `end_page_sessions` runs as well. The context menu
// offers no navigation.
// Never returns once the loop runs: closing the window "main" ends the
// process at once, with no exit step. Returns the failure text only when a
// window or its web view cannot be created.
std::string run_event_loop(const startup::ApplicationContext& context, CommandHandler handler,
                           EndPageSessions end_page_sessions, const ProbeOptions& probe = {});

}  // namespace ruvane::window
