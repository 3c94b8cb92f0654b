#pragma once
// WaitableLock: a lock with a condition to wait on, for the SDK's reading loop and its readers
// (std::mutex and std::condition_variable, stated for the thread-safety analysis). It is taken
// after a session lock and before the network thread's queue lock, never the other way round,
// and never together with a session's data path lock.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "foundation/thread_annotations.h"

namespace tavro {

class CAPABILITY("lock") WaitableLock {
 public:
  class SCOPED_CAPABILITY Guard {
   public:
    explicit Guard(WaitableLock& lock) ACQUIRE(lock) : owner_(lock), lock_(lock.mutex_) {}
    ~Guard() RELEASE() {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    // Leaves the lock until NotifyAll or until `timeout` has passed, then takes it again.
    void Wait(std::chrono::milliseconds timeout) { owner_.condition_.wait_for(lock_, timeout); }

   private:
    friend class WaitableLock;
    WaitableLock& owner_;
    std::unique_lock<std::mutex> lock_;
  };

  // Leaves the lock that `guard` holds, for a step that must not hold it, and takes it again.
  void Leave(Guard& guard) RELEASE() { guard.lock_.unlock(); }
  void Enter(Guard& guard) ACQUIRE() { guard.lock_.lock(); }

  void NotifyAll() { condition_.notify_all(); }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
};

}  // namespace tavro
