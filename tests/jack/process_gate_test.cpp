// The gate between JACK's process thread and the driver's owner: closing
// waits for a cycle that is inside, without keeping that cycle off the CPU.
#include "platform/jack/process_gate.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <thread>

namespace ruvane::platform {
namespace {

using namespace std::chrono_literals;

// CPU time the calling thread has used.
std::chrono::nanoseconds thread_cpu_time() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The first CPU this process may run on.
std::size_t first_allowed_cpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) return cpu;
  }
  return 0;
}

void pin_to(std::size_t cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// Makes the calling thread real-time (SCHED_FIFO at `priority`); the
// error number when the system refuses, 0 when it is done.
int make_real_time(int priority) {
  sched_param param{};
  param.sched_priority = priority;
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

// Whether a thread of this process may become real-time here.
bool real_time_allowed() {
  int refused = 0;
  std::thread probe([&] { refused = make_real_time(80); });
  probe.join();
  return refused == 0;
}

// Waits for `flag` with a deadline; false when it never came.
bool wait_for(const std::atomic<bool>& flag) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!flag.load()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(ProcessGate, CyclesGetInOnlyWhileItIsOpen) {
  ProcessGate gate;
  EXPECT_FALSE(gate.enter());
  gate.leave();
  gate.open();
  EXPECT_TRUE(gate.enter());
  gate.leave();
  gate.close();  // nothing inside: returns at once
  EXPECT_FALSE(gate.enter());
  gate.leave();
}

// The closing thread is the audio thread: real-time and pinned to the CPU where the process thread, of a lower
// priority, is in the middle of a cycle. The cycle must get the CPU to
// finish; a closer that spins takes the CPU from it, one that sleeps gives
// it up. Measured as the share of its waiting time that the closer spent on
// the CPU, which load does not change: a spinning closer is on the CPU for
// nearly all of it (as far as the kernel's real-time limit lets it), a
// sleeping one for a small fraction, however long the cycle takes to do its
// 100 ms of work on a busy machine. Without real-time priority the test
// could not tell: a closer that spins on yield() would hand the CPU over
// all the same.
TEST(ProcessGate, ClosingWaitsForACycleInsideAndLeavesItTheCpu) {
  if (!real_time_allowed()) GTEST_SKIP() << "SCHED_FIFO cannot be set here, so a spinning closer would pass";
  ProcessGate gate;
  gate.open();
  const std::size_t cpu = first_allowed_cpu();
  std::atomic<bool> inside{false};
  std::atomic<bool> closing{false};
  std::atomic<bool> left{false};
  constexpr auto cycle_work = 100ms;

  std::thread cycle([&] {
    pin_to(cpu);
    ASSERT_TRUE(gate.enter());
    inside.store(true);
    if (!wait_for(closing)) {
      gate.leave();
      return;
    }
    const auto start = thread_cpu_time();
    while (thread_cpu_time() - start < cycle_work) {
    }
    left.store(true);
    gate.leave();
  });

  std::chrono::nanoseconds closer_cpu{};
  std::chrono::steady_clock::duration closer_wall{};
  bool left_before_close_returned = false;
  int real_time_refused = -1;
  std::thread closer([&] {
    if (!wait_for(inside)) return;
    pin_to(cpu);
    real_time_refused = make_real_time(80);
    const auto start = thread_cpu_time();
    const auto wall_start = std::chrono::steady_clock::now();
    closing.store(true);
    gate.close();
    closer_cpu = thread_cpu_time() - start;
    closer_wall = std::chrono::steady_clock::now() - wall_start;
    left_before_close_returned = left.load();
  });

  closer.join();
  cycle.join();
  ASSERT_EQ(real_time_refused, 0) << "the closer did not become real-time";
  EXPECT_TRUE(left_before_close_returned);
  EXPECT_LT(closer_cpu, closer_wall / 2) << "the closer spun while the cycle needed its CPU";
  EXPECT_FALSE(gate.enter());
  gate.leave();
}

}  // namespace
}  // namespace ruvane::platform
