#pragma once
// Thread set-up for the two network threads. The interface is the
// platform's business; net_thread.cpp is the POSIX implementation.

#include <string_view>

namespace ruvane::net_audio {

// Gives the calling thread its name as the system shows it (the first 15
// bytes on Linux). Any thread; not real-time safe.
void name_current_thread(std::string_view name);

// Raises the calling thread to the highest priority below the audio
// thread's (SCHED_FIFO here). On failure logs the warning "Could not raise
// network thread priority" and returns. Network threads only.
void raise_net_thread_priority();

// Ends the process with `text` on standard error: for the failures that
// cannot be handled, such as a network thread that cannot be created.
[[noreturn]] void fatal_failure(std::string_view text);

}  // namespace ruvane::net_audio
