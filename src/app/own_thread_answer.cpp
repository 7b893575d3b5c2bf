#include "app/own_thread_answer.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace ruvane::app {

void answer_on_own_thread(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error& error) {
    // No thread for the work: the program cannot go on.
    std::fprintf(stderr, "failed to spawn a command thread: %s\n", error.what());
    std::fflush(stderr);
    std::_Exit(101);
  }
}

}  // namespace ruvane::app
