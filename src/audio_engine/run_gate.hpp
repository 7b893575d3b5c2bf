#pragma once
// The line between one audio run and the engine it works for.
//
// stop_audio lets a run go without waiting for its thread: a frozen or
// dying audio server may hold that thread in a driver call for any time.
// From then on nothing of that run reaches the engine. Its buffer switch,
// should the driver still call it, plays silence and touches nothing; its
// audio thread records nothing more (driver name, buffer size, rate, ASIO
// error, the latency test's time-out). Every such write happens inside the
// gate: the writer counts itself in before it looks at the run flag, and
// cut_off() clears the flag before it waits for the count to fall to zero
// (all sequentially consistent), so either the writer sees the run stopped
// and writes nothing, or cut_off() waits until it has written. A writer
// inside never waits for the server, so cut_off() never does either.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace ruvane::audio_engine {

// The run flag: the run goes on while it is set.
using RunFlag = std::shared_ptr<std::atomic<bool>>;

class RunGate {
 public:
  // The gate of the run whose flag is `running`. Storing false into the
  // flag stops the run as cut_off() does, without the wait.
  explicit RunGate(RunFlag running) : running_(std::move(running)) {}
  RunGate(const RunGate&) = delete;
  RunGate& operator=(const RunGate&) = delete;

  // Whether the run goes on. Any thread; real-time safe.
  bool running() const noexcept { return running_->load(); }

  // The run's threads (the audio thread, the driver's callback thread):
  // counts the writer in and says whether it may write. Every enter() is
  // followed by one leave(). Real-time safe, lock-free.
  bool enter() noexcept {
    inside_.fetch_add(1);
    return running_->load();
  }
  void leave() noexcept { inside_.fetch_sub(1); }

  // The audio thread: runs `write` inside the gate while the run goes on;
  // whether it ran. `write` must not wait for anything but a short lock.
  template <class Write>
  bool write(Write&& write) {
    const Inside inside(*this);
    if (inside.may_write) std::forward<Write>(write)();
    return inside.may_write;
  }

  // stop_audio (the command thread): stops the run, wakes the run's wait
  // (wake_on_cut_off) and waits for a writer inside to leave: one buffer
  // switch or one store at most, never the server. Not real-time safe.
  void cut_off();

  // Ends a wake_on_cut_off registration when it goes.
  class WakeRegistration {
   public:
    explicit WakeRegistration(RunGate& gate) : gate_(&gate) {}
    WakeRegistration(const WakeRegistration&) = delete;
    WakeRegistration& operator=(const WakeRegistration&) = delete;
    ~WakeRegistration();

   private:
    RunGate* gate_;
  };

  // The audio thread: `wake` is called when the run is cut off (at once
  // when it is already stopped), until the returned registration goes.
  // `wake` runs on the stopping thread and must return at once.
  [[nodiscard]] WakeRegistration wake_on_cut_off(std::function<void()> wake);

 private:
  struct Inside {
    explicit Inside(RunGate& gate) : gate_(gate), may_write(gate.enter()) {}
    ~Inside() { gate_.leave(); }
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;
    RunGate& gate_;
    const bool may_write;
  };

  RunFlag running_;
  std::atomic<int> inside_{0};
  std::mutex wake_mutex_;
  std::function<void()> wake_;
};

}  // namespace ruvane::audio_engine
