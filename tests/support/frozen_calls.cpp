/*
 * Runs a list of commands against the test host while its server is frozen and checks that they
 * and the build_info polls beside them answer before a deadline. The calling thread freezes, then
 * starts a worker that sends the calls followed by build_infos_after more polls, and a poller
 * thread that calls build_info every 20 ms until the calls are done. It then takes the poll
 * counts, thaws, and collects every reply. BuildInfoTimes is the state the threads share, under
 * its own mutex.
 */
#include "support/frozen_calls.hpp"

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

namespace ruvane::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// build_info calls after the commands, while the server is still frozen.
constexpr int build_infos_after = 5;

milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// build_info answers, counted with the slowest one. Any thread.
class BuildInfoTimes {
 public:
  // One call; whether it answered.
  bool call(const TestHostProcess& host) {
    const auto start = Clock::now();
    // Only a reply that starts with the ok field counts as answered; an error reply still counts
    // toward the slowest time.
    const bool ok = host.invoke("build_info").starts_with(R"({"ok":)");
    const auto took = since(start);
    std::lock_guard lock(mutex_);
    if (ok) ++answered_;
    slowest_ = std::max(slowest_, took);
    return ok;
  }
  std::size_t answered() const {
    std::lock_guard lock(mutex_);
    return answered_;
  }
  milliseconds slowest() const {
    std::lock_guard lock(mutex_);
    return slowest_;
  }

 private:
  mutable std::mutex mutex_;
  std::size_t answered_ = 0;
  milliseconds slowest_{};
};

}  // namespace

std::string FrozenCalls::diagnostic() const {
  return fmt::format("with the server frozen: the calls answered after {} ms; {} build_info calls answered, "
                     "the slowest after {} ms",
                     calls_took.count(), build_infos, slowest_build_info.count());
}

FrozenCalls call_while_frozen(const TestHostProcess& host, const std::vector<CommandCall>& calls,
                              const std::function<void()>& freeze, const std::function<void()>& thaw,
                              milliseconds deadline) {
  freeze();
  FrozenCalls result;
  BuildInfoTimes polls;
  std::atomic<bool> calls_done{false};
  std::atomic<bool> polling{true};

  const auto start = Clock::now();
  auto called = std::async(std::launch::async, [&] {
    std::vector<std::shared_future<std::string>> replies;
    for (const auto& call : calls) {
      // Each call runs on its own task and copies its CommandCall, so it does not depend on the
      // loop variable; a call that needs the server is sent and not awaited.
      auto reply = std::async(std::launch::async, [&host, call] { return host.invoke(call.name, call.args); }).share();
      if (!call.needs_server) reply.wait();
      replies.push_back(std::move(reply));
    }
    result.calls_took = since(start);
    calls_done.store(true);
    bool all = true;
    for (int i = 0; i < build_infos_after; ++i) all = polls.call(host) && all;
    return std::make_pair(std::move(replies), all);
  });
  std::thread poller([&] {
    while (polling.load() && !calls_done.load()) {
      polls.call(host);
      std::this_thread::sleep_for(milliseconds(20));
    }
  });

  // When the deadline passes the worker keeps running; get below waits for it after the thaw.
  const bool in_time = called.wait_for(deadline) == std::future_status::ready;
  polling.store(false);
  // Only what answered before the thaw counts.
  result.build_infos = polls.answered();
  result.slowest_build_info = polls.slowest();
  thaw();
  // Taken only after the thaw, since a call that needs the server, or one stuck past the deadline,
  // can end only then.
  auto [replies, all_polls_answered] = called.get();
  poller.join();

  for (auto& reply : replies) result.replies.push_back(reply.get());
  // Failed polls on the poller thread lower the counts but not this result; only the deadline and
  // the trailing polls decide it.
  result.answered = in_time && all_polls_answered;
  return result;
}

}  // namespace ruvane::testing
