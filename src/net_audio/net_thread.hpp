#pragma once
// Thread set-up for the two network threads. The interface is the
// platform's business; net_thread.cpp is the POSIX implementation.

#include <functional>
#include <string_view>

namespace ruvane::net_audio {

// Gives the calling thread its name as the system shows it (the first 15
// bytes on Linux). Any thread; not real-time safe.
void name_current_thread(std::string_view name);

// Raises the calling thread to the highest priority below the audio
// thread's (SCHED_FIFO here). On failure logs the warning "Could not raise
// network thread priority" and returns. Network threads only.
void raise_net_thread_priority();

// Runs `body` on the calling thread and keeps any failure that escapes it
// from ending the process: the failure is logged under `target` as the
// error "Thread ended by a failure" with fields `thread` and `error`, and
// then dropped, so the thread ends normally and whoever joins it sees
// nothing. Returns true when `body` returned normally. The top of every
// worker thread; not real-time safe.
bool run_contained(std::string_view thread_name, std::string_view target,
                   const std::function<void()>& body) noexcept;

// Ends the process with `text` on standard error: for the failures that
// cannot be handled, such as a network thread that cannot be created.
[[noreturn]] void fatal_failure(std::string_view text);

}  // namespace ruvane::net_audio
