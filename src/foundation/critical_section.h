#pragma once
// The component's lock: a re-entrant critical section created with spin count 1000, entered and
// left only through the scoped Guard, so every way out of a guarded block leaves it.
// Windows: CRITICAL_SECTION. POSIX: a recursive pthread mutex (the spin count has no equivalent).
// The thread-safety analysis sees a lock of one entry: code that enters a lock its caller may
// already hold says so where it does.
#include "foundation/thread_annotations.h"

namespace tavro {

class CAPABILITY("lock") CriticalSection {
 public:
  static constexpr unsigned kSpinCount = 1000;

  // Raises LastError "InitializeCriticalSectionAndSpinCount" when the lock cannot be created.
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  // States that the calling thread holds the lock, entered by a caller under another name (the
  // analysis cannot tell that a session's lock and its device's lock are one). Checks nothing.
  void AssertHeld() const ASSERT_CAPABILITY(this) {}

  class SCOPED_CAPABILITY Guard {
   public:
    explicit Guard(CriticalSection& lock) ACQUIRE(lock) : lock_(lock) { lock_.Enter(); }
    ~Guard() RELEASE() { lock_.Leave(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    CriticalSection& lock_;
  };

 private:
  void Enter() ACQUIRE();
  void Leave() RELEASE();

  // Room for the platform's lock object (CRITICAL_SECTION is 40 bytes, 24 on 32-bit x86;
  // pthread_mutex_t 40). The alignment is a fixed number: std::max_align_t is 8 or 16 on 32-bit
  // mingw depending on which header defined it first, and a lock whose place in its owner
  // differs between translation units is entered where it was never initialised.
  alignas(8) unsigned char storage_[64];
};

}  // namespace tavro
