#pragma once
// The program's start-up: logging, the TLS provider, the two state objects,
// the command handler, the configuration (on a thread with an 8 MiB stack),
// the application and its event loop. Never returns: the process ends when
// the window closes, or with exit code 101 at a fatal failure of a step.

#include "main/window_layer.hpp"

namespace ruvane::startup {

// The entry point. Main thread, once.
[[noreturn]] void app_main();

// The same start-up with test probes in the page (test tools only).
[[noreturn]] void app_main_with(const window::ProbeOptions& probe);

}  // namespace ruvane::startup
