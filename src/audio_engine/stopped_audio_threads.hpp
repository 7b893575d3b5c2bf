#pragma once
// The audio threads of stopped runs, until they end.
//
// stop_audio hands a run's thread over here instead of waiting for it: a
// thread that a frozen or dying audio server holds in a driver call may
// take any time to end, and the window must not wait for it. The run is cut
// off from the engine first (run_gate.hpp), so a thread that ends late
// changes nothing. Threads that have ended are joined at the next hand-over;
// the engine's destructor waits for the rest (the product's engine is never
// destroyed, and the process ends without waiting for them).

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "common/guarded.hpp"

namespace ruvane::audio_engine {

// The audio thread of one run, and the word it sets as its last act.
struct AudioThread {
  std::thread thread;
  std::shared_ptr<const std::atomic<bool>> ended;
};

class StoppedAudioThreads {
 public:
  // The command thread (stop_audio, start_audio): takes a stopped run's
  // thread, and joins the threads handed over that have ended, which takes
  // no time. Never waits for a thread still at work. Not real-time safe.
  void hand_over(AudioThread thread);

  // Waits until every thread handed over has ended. The engine's
  // destructor; blocks.
  void join_all();

 private:
  Guarded<std::vector<AudioThread>> threads_;
};

}  // namespace ruvane::audio_engine
