#include "app/async_runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace ruvane::app {

AsyncRuntime::AsyncRuntime(unsigned workers) : keep_running_(io_.get_executor()) {
  workers_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

AsyncRuntime::~AsyncRuntime() {
  keep_running_.reset();
  io_.stop();
  for (std::thread& worker : workers_) worker.join();
}

void AsyncRuntime::work() {
  pthread_setname_np(pthread_self(), "ruvane-async");
  // A task that fails fatally ends alone; the worker goes on with the others.
  for (;;) {
    try {
      io_.run();
      return;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "asynchronous task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "asynchronous task failed\n");
    }
  }
}

AsyncRuntime& async_runtime() {
  // Never destroyed: tasks may run until the process ends.
  static AsyncRuntime* runtime = new AsyncRuntime(std::max(2u, std::thread::hardware_concurrency()));
  return *runtime;
}

}  // namespace ruvane::app
