#pragma once
// Commands whose work may wait for the audio server: the JACK host's
// driver scan opens a client of the server, and the audio-device library
// probes it too. A frozen or dying server must not hold the window, so
// such a command answers from a thread of its own, and the window goes on
// with the next call at once.

#include <functional>

namespace ruvane::app {

// Runs `work` on a thread of its own, which is let go: `work` owns
// everything it uses (copies, shared handles) and answers its responder
// itself. The window (command) thread; returns at once. A thread that
// cannot be created is a fatal failure of the program, as for the driver
// scan. Not real-time safe.
void answer_on_own_thread(std::function<void()> work);

}  // namespace ruvane::app
