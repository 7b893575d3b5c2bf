#pragma once
// Two seams for tests of how the JACK driver follows a change of the
// server's period or rate; the product sets neither. A real server's
// timing seldom lands a change in the few instructions where it matters,
// so a test puts it there (after_period_read) or loses the notice that
// tells of it (period_notices_lost).

#include <functional>

namespace ruvane::platform::period_test_seams {

// Runs `hook` each time the driver has read the server's period and rate
// for new buffers (as it prepares them, as it re-creates them), just before
// its notice handlers see what it read; an empty hook runs nothing. Set it
// while no JACK driver exists: the hook runs on the driver's owner thread,
// with the driver's process gate closed. Not real-time safe.
void set_after_period_read(std::function<void()> hook);

// The driver's owner thread, at that moment. Not real-time safe.
void after_period_read();

// While on, the driver drops the server's notices of a new period or
// sample rate, as if they never came. Any thread; returns at once.
void set_period_notices_lost(bool lost) noexcept;

// JACK's notice thread. Lock-free.
bool period_notices_lost() noexcept;

}  // namespace ruvane::platform::period_test_seams
