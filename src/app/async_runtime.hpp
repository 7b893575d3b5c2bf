#pragma once
// The application's asynchronous run time: one Boost.Asio io_context run by
// a pool of worker threads, started once and kept for the whole process.
// The asynchronous commands (connect_signaling, test_network) run as tasks
// on it; a task that needs its steps in order runs on a strand of it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <thread>
#include <vector>

namespace ruvane::app {

class AsyncRuntime {
 public:
  // Starts `workers` threads (named "ruvane-async") running the io_context.
  explicit AsyncRuntime(unsigned workers);
  // Stops the io_context and joins the workers; tasks still running are
  // dropped. Not called for the process-wide run time.
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  // Any thread.
  boost::asio::any_io_executor executor() noexcept { return io_.get_executor(); }
  // A new strand: handlers posted to it run one at a time, in order. Any thread.
  boost::asio::any_io_executor new_strand() { return boost::asio::make_strand(io_); }

 private:
  void work();

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep_running_;
  std::vector<std::thread> workers_;
};

// The process's run time, started on the first call with one worker per
// processor (at least two); it runs until the process ends. Any thread.
AsyncRuntime& async_runtime();

}  // namespace ruvane::app
