#pragma once
// Standard input, output and error of a program that may be started with
// any of them closed.

namespace ruvane::platform {

// Points every closed standard descriptor (0, 1, 2) at /dev/null. Without
// this, the next file or socket the process opens takes a closed one's
// number, and log lines written to standard output would go into it (the
// display connection, say). Call first thing in main, before anything opens
// a file; main thread only. A descriptor that stays closed (no /dev/null)
// is left as it is.
void attach_closed_standard_streams() noexcept;

}  // namespace ruvane::platform
