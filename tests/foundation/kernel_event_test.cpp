#include "foundation/kernel_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/exceptions.h"
#include "foundation/tick_count.h"
#include "foundation_test_support.h"

namespace tavro {
namespace {


// Polls with a zero timeout. On an automatic-reset event a true answer also takes the signal, so a
// second call gives false; the tests below count on this.
bool Signalled(const KernelEvent& event) { return WaitForObject(event.GetHandle(), 0, nullptr); }

TEST(KernelEvent, ManualResetStaysSignalledUntilReset) {
  // The first argument chooses manual reset, the second the initial state.
  KernelEvent event(true, false);
  EXPECT_FALSE(Signalled(event));
  event.Set();
  EXPECT_TRUE(Signalled(event));
  EXPECT_TRUE(Signalled(event));
  event.Reset();
  EXPECT_FALSE(Signalled(event));
}

TEST(KernelEvent, AutomaticResetIsTakenByOneWait) {
  KernelEvent event(false, true);
  EXPECT_TRUE(Signalled(event));
  EXPECT_FALSE(Signalled(event));
  event.Set();
  event.Set();  // not counted: still one signal
  EXPECT_TRUE(Signalled(event));
  EXPECT_FALSE(Signalled(event));
}

TEST(KernelEvent, InitialStateIsKept) {
  KernelEvent manualOn(true, true);
  EXPECT_TRUE(Signalled(manualOn));
  KernelEvent autoOff(false, false);
  EXPECT_FALSE(Signalled(autoOff));
}

TEST(KernelEvent, TimedWaitOnAnUnsignalledEventTimesOutNotEarly) {
  KernelEvent event(true, false);
  const std::uint32_t start = TickCount();
  EXPECT_FALSE(WaitForObject(event.GetHandle(), 60, nullptr));
  // Loose: the system clock's tick may be as coarse as 16 ms.
  EXPECT_GE(TickCount() - start, 40u);
}

TEST(KernelEvent, SetFromAnotherThreadWakesAWaiter) {
  for (bool manual : {true, false}) {
    SCOPED_TRACE(manual ? "manual reset" : "automatic reset");
    KernelEvent event(manual, false);
    std::thread setter([&] {
      SleepMilliseconds(20);
      event.Set();
    });
    EXPECT_TRUE(WaitForObject(event.GetHandle(), kHangGuardMs, nullptr));
    setter.join();
    // The wait took the signal of the automatic event and left the manual one set.
    EXPECT_EQ(Signalled(event), manual);
  }
}

// One Set of an automatic-reset event releases exactly one of the threads waiting for it,
// whichever kind of wait they use.
TEST(KernelEvent, OneSetOfAnAutomaticEventReleasesOneWaiter) {
  KernelEvent event(false, false);
  KernelEvent other(false, false);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  // Two rounds start four threads, two waiting for this event alone and two for a pair of events.
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      if (WaitForObject(event.GetHandle(), 400, nullptr)) ++released;
    });
    waiters.emplace_back([&] {
      const KernelHandle handles[] = {other.GetHandle(), event.GetHandle()};
      // Index 1 is the shared event. The other event is never set, so a waiter that gets nothing
      // leaves after 400 ms with kWaitTimedOut and is not counted.
      if (WaitForAnyObject(handles, 400) == 1) ++released;
    });
  }
  // 50 ms lets the threads block before the Set and is well within their 400 ms. A thread that
  // starts a little late does not change the total, because there is one signal to take.
  SleepMilliseconds(50);
  event.Set();
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(released.load(), 1);
  EXPECT_FALSE(Signalled(event));
}

// SetAll raises all the flags before it looks for any waiter: a waiter that arrives meanwhile,
// of either kind, must still be woken (rounds with waiters arriving just as the events are set),
// and an event already signalled stays so.
TEST(KernelEvent, SetAllWakesTheWaitersOfEveryEvent) {
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    KernelEvent single(true, false), any(true, false), unwatched(true, false), already(true, true);
    KernelEvent other(false, false);
    std::atomic<bool> singleWoken{false};
    std::atomic<std::uint32_t> anyResult{kWaitTimedOut};
    std::thread singleWaiter([&] { singleWoken = WaitForObject(single.GetHandle(), kHangGuardMs, nullptr); });
    std::thread anyWaiter([&] {
      const KernelHandle handles[] = {other.GetHandle(), any.GetHandle()};
      anyResult = WaitForAnyObject(handles, kHangGuardMs);
    });
    if (round % 2 == 0) SleepMilliseconds(1);  // odd rounds: the waiters may still be arriving
    const KernelHandle all[] = {single.GetHandle(), any.GetHandle(), unwatched.GetHandle(), already.GetHandle()};
    KernelEvent::SetAll(all);
    singleWaiter.join();
    anyWaiter.join();
    EXPECT_TRUE(singleWoken);
    EXPECT_EQ(anyResult.load(), 1u);
    for (const KernelEvent* event : {&single, &any, &unwatched, &already}) EXPECT_TRUE(Signalled(*event));
  }
}

TEST(WaitForAnyObject, TheLowestSignalledIndexWins) {
  KernelEvent first(false, false);
  KernelEvent second(false, true);
  KernelEvent third(false, true);
  const KernelHandle handles[] = {first.GetHandle(), second.GetHandle(), third.GetHandle()};
  EXPECT_EQ(WaitForAnyObject(handles, 0), 1u);
  EXPECT_EQ(WaitForAnyObject(handles, 0), 2u);  // the second event's signal was taken
  EXPECT_EQ(WaitForAnyObject(handles, 0), kWaitTimedOut);
  first.Set();
  third.Set();
  EXPECT_EQ(WaitForAnyObject(handles, kHangGuardMs), 0u);
  // Only the event that satisfied the wait is reset.
  EXPECT_TRUE(Signalled(third));
}

TEST(WaitForAnyObject, ManualEventsStaySignalled) {
  KernelEvent first(true, true);
  KernelEvent second(true, true);
  const KernelHandle handles[] = {first.GetHandle(), second.GetHandle()};
  EXPECT_EQ(WaitForAnyObject(handles, 0), 0u);
  EXPECT_EQ(WaitForAnyObject(handles, 0), 0u);
  first.Reset();
  EXPECT_EQ(WaitForAnyObject(handles, 0), 1u);
}

TEST(WaitForAnyObject, TimesOutWhenNothingIsSignalled) {
  KernelEvent first(true, false);
  KernelEvent second(false, false);
  const KernelHandle handles[] = {first.GetHandle(), second.GetHandle()};
  const std::uint32_t start = TickCount();
  EXPECT_EQ(WaitForAnyObject(handles, 60), kWaitTimedOut);
  EXPECT_GE(TickCount() - start, 40u);
}

TEST(WaitForAnyObject, SetFromAnotherThreadWakesTheWaiterWithItsIndex) {
  KernelEvent first(false, false);
  KernelEvent second(false, false);
  const KernelHandle handles[] = {first.GetHandle(), second.GetHandle()};
  std::thread setter([&] {
    SleepMilliseconds(20);
    second.Set();
  });
  EXPECT_EQ(WaitForAnyObject(handles, kHangGuardMs), 1u);
  setter.join();
  EXPECT_FALSE(Signalled(second));
}

// Many waits that end without their event: an event must keep no trace of waiters that left,
// or a later Set would touch a waiter that is gone.
TEST(WaitForAnyObject, WaitersThatLeftAreForgotten) {
  KernelEvent quiet(false, false);
  KernelEvent busy(false, false);
  const KernelHandle handles[] = {quiet.GetHandle(), busy.GetHandle()};
  std::atomic<bool> done{false};
  std::thread setter([&] {
    while (!done) {
      busy.Set();
      YieldThread();
    }
  });
  // A pass ends by busy or by the 5 ms limit, so quiet is waited for 2000 times without being set.
  for (int i = 0; i < 2000; ++i) WaitForAnyObject(handles, 5);
  done = true;
  setter.join();
  quiet.Set();
  // busy may still be signalled from the setter's last Set, but the lower index wins, so the
  // result is 0 either way.
  EXPECT_EQ(WaitForAnyObject(handles, 0), 0u);
}

TEST(WaitForAnyObject, AWaitForNoObjectIsRefused) {
  EXPECT_THROW(WaitForAnyObject({}, 0), LastError);
}

}  // namespace
}  // namespace tavro
