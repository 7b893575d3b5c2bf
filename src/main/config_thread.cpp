/*
 * Builds the application context on a thread of its own with a set stack size. The asset table
 * moves into a Job on the caller's stack, the worker fills the Job's optional context, and the
 * caller joins the worker before it reads that context. Any failure in the worker ends the
 * process, so a successful join always leaves the context set.
 */
#include "main/config_thread.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "common/os_error.hpp"

namespace ruvane::startup {

namespace {

struct Job {
  assets::AssetTable table;
  std::optional<ApplicationContext> context;
};

void* build(void* argument) {
  auto* job = static_cast<Job*>(argument);
  try {
    job->context = app_context(std::move(job->table));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "building the application configuration failed: %s\n", e.what());
    // std::_Exit skips atexit handlers and static destructors, so the main thread, still blocked
    // in pthread_join, is never unwound.
    std::_Exit(101);
  } catch (...) {
    std::fprintf(stderr, "building the application configuration failed\n");
    std::_Exit(101);
  }
  return nullptr;
}

}  // namespace

std::expected<ApplicationContext, std::string> build_context_on_config_thread(assets::AssetTable table) {
  Job job{std::move(table), std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int error = pthread_attr_setstacksize(&attributes, config_thread_stack_bytes);
  pthread_t thread{};
  if (error == 0) error = pthread_create(&thread, &attributes, build, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) return std::unexpected("unable to create thread with 8MiB stack: " + os_error_text(error));
  pthread_join(thread, nullptr);
  // The dereference holds because build either sets the context or ends the process.
  return std::move(*job.context);
}

}  // namespace ruvane::startup
