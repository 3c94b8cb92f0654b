#include "foundation/critical_section.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "foundation/kernel_event.h"

namespace tavro {
namespace {

// Enters the lock once more and runs `then`, as the streaming core does inside calls the
// automation layer makes under the lock. The thread-safety analysis counts one entry per lock,
// so this second entry is kept from it.
template <class F>
void EnterAgain(CriticalSection& lock, F then) NO_THREAD_SAFETY_ANALYSIS {
  CriticalSection::Guard again(lock);
  then();
}

TEST(CriticalSection, IsReentrantOnOneThread) {
  CriticalSection lock;
  int depth = 0;
  {
    CriticalSection::Guard outer(lock);
    ++depth;
    EnterAgain(lock, [&] { ++depth; });
  }
  EXPECT_EQ(depth, 2);
}

TEST(CriticalSection, ExcludesOtherThreads) {
  CriticalSection lock;
  long counter = 0;  // a plain integer: only the lock keeps the increments apart
  auto work = [&] {
    for (int i = 0; i < 100000; ++i) {
      CriticalSection::Guard hold(lock);
      EnterAgain(lock, [&] { ++counter; });
    }
  };
  std::thread a(work);
  std::thread b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 200000);
}

TEST(CriticalSection, IsLeftWhenAGuardedBlockRaises) {
  CriticalSection lock;
  try {
    CriticalSection::Guard outer(lock);
    EnterAgain(lock, [] { throw std::runtime_error("leaving"); });
  } catch (const std::runtime_error&) {
  }
  KernelEvent entered(true, false);
  std::thread other([&] {
    CriticalSection::Guard hold(lock);
    entered.Set();
  });
  const bool got = WaitForObject(entered.GetHandle(), 5000, nullptr);
  if (!got) {
    other.detach();  // the lock was kept: the other thread can never enter
    FAIL() << "the lock was still held after the exception";
  }
  other.join();
}

}  // namespace
}  // namespace tavro
