#pragma once
// Stands in for the window thread: runs command calls one at a time, in the
// order they arrive, and hands back each call's answer.

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "app/command_context.hpp"
#include "app/responder.hpp"

namespace ruvane::test_host {

class CommandThread {
 public:
  explicit CommandThread(app::CommandContext& context);
  ~CommandThread();
  CommandThread(const CommandThread&) = delete;
  CommandThread& operator=(const CommandThread&) = delete;

  // Queues the call; the future completes when the command answers, which
  // for an asynchronous command may be after the command thread moved on.
  // Any thread.
  std::future<app::Reply> submit(std::string name, std::string arguments_json);

 private:
  void run();

  app::CommandContext& context_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace ruvane::test_host
