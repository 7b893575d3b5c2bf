/*
 * Holds the two seams as file-level state. One is a hook that the driver runs through
 * after_period_read. The other is an atomic flag that the notice handlers read through
 * period_notices_lost.
 */
#include "platform/jack/period_test_seams.hpp"

#include <atomic>
#include <utility>

namespace ruvane::platform::period_test_seams {
namespace {

std::function<void()> after_period_read_hook;
std::atomic<bool> notices_lost{false};

}  // namespace

void set_after_period_read(std::function<void()> hook) { after_period_read_hook = std::move(hook); }

void after_period_read() {
  if (after_period_read_hook) after_period_read_hook();
}

void set_period_notices_lost(bool lost) noexcept { notices_lost.store(lost); }

bool period_notices_lost() noexcept { return notices_lost.load(); }

}  // namespace ruvane::platform::period_test_seams
