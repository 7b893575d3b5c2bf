// The buffer switch must not allocate. This file replaces the global
// operator new for the whole test program with one that counts the
// allocations made on a thread while that thread has counting switched on;
// everything else goes on as usual.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "buffer_switch_rig.hpp"

namespace {

thread_local bool counting = false;
thread_local int allocations = 0;

void* allocate(std::size_t size) {
  if (counting) ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void* allocate_aligned(std::size_t size, std::align_val_t align) {
  if (counting) ++allocations;
  const auto alignment = static_cast<std::size_t>(align);
  const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
  if (void* p = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) {
  return allocate_aligned(size, align);
}
// These replace the global operators, so free() is the right match for
// what the replacements above allocate; g++ at -O1 cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

using ruvane::direct_asio::testing::BufferSwitchRig;

// Runs `calls` buffer switches with allocation counting on.
int allocations_during(BufferSwitchRig& rig, int calls) {
  allocations = 0;
  counting = true;
  for (int i = 0; i < calls; ++i) rig.call(i % 2);
  counting = false;
  return allocations;
}

TEST(BufferSwitchAllocation, NoCallAllocates) {
  for (const std::uint32_t channels : {1U, 2U}) {
    BufferSwitchRig rig({.frames = 64, .inputs = 2, .outputs = 2, .channels = channels,
                         .buffer_frames = 256});
    rig.receiver_streaming();
    // Trim, pop, underrun and priming paths.
    rig.feed(4096, 0.25F);
    EXPECT_EQ(allocations_during(rig, 40), 0) << channels;

    // Latency test: test block, ping and echo clicks, detector, round trip.
    rig.latency().test_mode.store(true);
    rig.latency().send_ping_click.store(true);
    rig.latency().send_echo_click.store(true);
    rig.latency().ping_pending.store(true);
    std::vector<float> click(64 * channels, 0.0F);
    for (std::size_t ch = 0; ch < channels; ++ch) {
      click[50 * channels + ch] = 0.95F;
      click[51 * channels + ch] = -0.95F;
      click[52 * channels + ch] = 0.95F;
    }
    for (int i = 0; i < 8; ++i) rig.feed(click);
    EXPECT_EQ(allocations_during(rig, 8), 0) << channels;
    EXPECT_EQ(rig.latency().completed.load(), 1U);

    // A failed state.
    counting = true;
    rig.call(7);
    counting = false;
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(allocations_during(rig, 4), 0);
  }
}

}  // namespace
