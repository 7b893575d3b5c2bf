/*
 * Keeps handed-over threads in a locked list. Each hand-over prunes the list, joining only threads
 * whose ended flag is set. join_all empties the list and joins the rest.
 */
#include "audio_engine/stopped_audio_threads.hpp"

#include <algorithm>

namespace ruvane::audio_engine {

void StoppedAudioThreads::hand_over(AudioThread thread) {
  auto threads = threads_.lock();
  threads->push_back(std::move(thread));
  std::erase_if(*threads, [](AudioThread& stopped) {
    if (!stopped.thread.joinable()) return true;
    // A thread still inside a driver call stays in the list for a later hand-over or join_all.
    if (!stopped.ended->load()) return false;
    stopped.thread.join();  // its last act is done: it is leaving
    return true;
  });
}

void StoppedAudioThreads::join_all() {
  for (auto& stopped : threads_.exchange({})) {
    if (stopped.thread.joinable()) stopped.thread.join();
  }
}

}  // namespace ruvane::audio_engine
