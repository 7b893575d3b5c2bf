#pragma once
// A value that lives inside its own mutex: every access goes through lock().

#include <mutex>
#include <utility>

namespace ruvane {

template <class T>
class Guarded {
 public:
  // Access to the value for as long as the returned object lives.
  class Locked {
   public:
    T& operator*() const noexcept { return *value_; }
    T* operator->() const noexcept { return value_; }

   private:
    friend class Guarded;
    Locked(std::mutex& m, T& value) : lock_(m), value_(&value) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Blocks until the mutex is free. Any thread; not real-time safe.
  Locked lock() { return Locked(mutex_, value_); }

  // Copy of the value, taken under the lock. Any thread; not real-time safe.
  T copy() { return *lock(); }

  // Replaces the value under the lock and returns the old one. Any thread;
  // not real-time safe.
  T exchange(T value) {
    auto locked = lock();
    return std::exchange(*locked, std::move(value));
  }

 private:
  std::mutex mutex_;
  T value_{};
};

}  // namespace ruvane
