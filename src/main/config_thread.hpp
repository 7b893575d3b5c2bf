#pragma once
// Step 7 of start-up: the application context is built on a thread of its
// own with an 8 MiB stack, and the main thread waits for it.

#include <expected>
#include <string>

#include "main/app_config.hpp"

namespace ruvane::startup {

inline constexpr std::size_t config_thread_stack_bytes = 8 * 1024 * 1024;

// Runs app_context(table) on a new thread with an 8 MiB stack and waits for
// it. Fails with "unable to create thread with 8MiB stack: {}" when the
// system refuses the thread. A failure inside the thread writes one line to
// standard error and ends the process at once with exit code 101, without
// unwinding the main thread. Main thread.
std::expected<ApplicationContext, std::string> build_context_on_config_thread(assets::AssetTable table);

}  // namespace ruvane::startup
