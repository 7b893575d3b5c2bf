/*
 * Runs submitted commands one at a time on a single worker thread, in arrival order. submit wraps
 * each command in a closure that fulfils the caller's future through a Responder. The destructor
 * sets stopping_, and the worker still empties the queue before it exits.
 */
#include "command_thread.hpp"

#include <memory>

#include "app/invoke_dispatch.hpp"

namespace ruvane::test_host {

CommandThread::CommandThread(app::CommandContext& context)
    : context_(context), thread_([this] { run(); }) {}

CommandThread::~CommandThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

std::future<app::Reply> CommandThread::submit(std::string name, std::string arguments_json) {
  // Held by shared_ptr because std::function needs a copyable callable, and a promise is
  // move-only.
  auto promise = std::make_shared<std::promise<app::Reply>>();
  auto reply = promise->get_future();
  {
    std::lock_guard lock(mutex_);
    queue_.emplace_back([this, promise, name = std::move(name), args = std::move(arguments_json)] {
      app::Responder responder([promise](app::Reply r) { promise->set_value(std::move(r)); });
      app::dispatch_or_reject(context_, name, args, responder);
    });
  }
  wake_.notify_one();
  return reply;
}

void CommandThread::run() {
  for (;;) {
    std::function<void()> call;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // This is reached only when stopping_ is set and nothing is queued, so calls queued earlier
      // still run.
      if (queue_.empty()) return;
      call = std::move(queue_.front());
      queue_.pop_front();
    }
    // The call runs outside the lock, so submit can keep queueing meanwhile.
    call();
  }
}

}  // namespace ruvane::test_host
