/*
 * Drives WorkerThread through small subclasses, mostly with a lambda as the body, and checks how a
 * body's return value or exception becomes an exit code and error text, how suspended, stopped and
 * ended threads behave, and how messages cross between the threads. Test and body share locals
 * captured by reference; these are declared before the worker, so its destructor joins the thread
 * while they still exist. Final exit codes are read after WaitForEnd or StopAndJoin has seen the
 * thread end.
 */
#include "foundation/worker_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <new>
#include <stdexcept>

#include "foundation/exceptions.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "foundation_test_support.h"

namespace tavro {
namespace {


// A worker whose body is given by the test. Resumed by its constructor unless told otherwise.
class BodyWorker : public WorkerThread {
 public:
  using Body = std::function<std::uint32_t(BodyWorker&)>;
  // body_ is set before the constructor's own block runs, so the thread cannot start on an empty
  // function.
  explicit BodyWorker(Body body, bool resume = true) : body_(std::move(body)) {
    if (resume) Resume();
  }
  // Joining here, not in the base destructor, keeps body_ and the override of Run() alive until
  // the thread is done with them.
  ~BodyWorker() override { StopAndJoin(); }
  std::uint32_t Run() override { return body_(*this); }
  using WorkerThread::Resume;

 private:
  Body body_;
};

// A worker that does not override Run().
class BareWorker : public WorkerThread {
 public:
  explicit BareWorker(bool resume) {
    if (resume) Resume();
  }
};

struct EndCase {
  const char* name;
  BodyWorker::Body body;
  std::uint32_t exitCode;
  std::string errorText;
};

TEST(WorkerThread, TheWayTheBodyEndsGivesTheExitCodeAndErrorText) {
  // A body that returns 3 gets the start failure text even though it ran. bad_alloc is also a
  // std::exception but must be told apart, since it gives 5 and no text instead of 1 and what().
  // 0xDEADBEEF is 3735928559 in decimal, which shows the code printed as unsigned.
  const EndCase cases[] = {
      {"returns 0", [](BodyWorker&) { return 0u; }, 0, ""},
      {"returns another value", [](BodyWorker&) { return 7u; }, 7, ""},
      {"returns 2", [](BodyWorker&) { return 2u; }, 2, ""},
      {"returns 3", [](BodyWorker&) { return 3u; }, 3, "Failed to start"},
      {"raises MessageError", [](BodyWorker&) -> std::uint32_t { throw MessageError("Invalid channel name"); }, 1,
       "Invalid channel name"},
      {"raises InternalError", [](BodyWorker&) -> std::uint32_t { throw InternalError("Invalid first channel"); },
       1, "Invalid first channel"},
      {"raises LastError", [](BodyWorker&) -> std::uint32_t { throw LastError(0xDEADBEEF, "send"); }, 1,
       "Error code 3735928559, failed to get error message"},
      {"raises a standard exception", [](BodyWorker&) -> std::uint32_t { throw std::runtime_error("broken pipe"); },
       1, "broken pipe"},
      {"runs out of memory", [](BodyWorker&) -> std::uint32_t { throw std::bad_alloc(); }, 5, ""},
      {"raises something unknown", [](BodyWorker&) -> std::uint32_t { throw 42; }, 1, ""},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    BodyWorker worker(c.body);
    ASSERT_TRUE(worker.WaitForEnd(kHangGuardMs));
    EXPECT_EQ(worker.ExitCode(), c.exitCode);
    EXPECT_EQ(worker.ErrorText(), c.errorText);
  }
}

TEST(WorkerThread, RunNotOverriddenEndsWithFailedToStart) {
  BareWorker worker(true);
  ASSERT_TRUE(worker.WaitForEnd(kHangGuardMs));
  EXPECT_EQ(worker.ExitCode(), 3u);
  EXPECT_EQ(worker.ErrorText(), "Failed to start");
}

TEST(WorkerThread, CheckExitAfterStopUnwindsTheBodyWithExitCode2) {
  // Both flags start at the opposite of the expected value, so a body that never wrote them fails
  // the checks.
  std::atomic<bool> exitRequestedAtStart{true};
  std::atomic<bool> sawExitRequested{false};
  KernelEvent started(true, false);
  BodyWorker worker([&](BodyWorker& self) -> std::uint32_t {
    exitRequestedAtStart = self.ExitRequested();
    started.Set();
    WaitForObject(self.ExitEvent().GetHandle(), kInfinite, nullptr);
    sawExitRequested = self.ExitRequested();
    // The loop has no exit of its own: the thread can end only if CheckExit() throws out of it.
    for (;;) self.CheckExit();
  });
  // Without this wait the stop could come before the body's first ExitRequested(), which would
  // then read true.
  ASSERT_TRUE(WaitForObject(started.GetHandle(), kHangGuardMs, nullptr));
  worker.StopAndJoin();
  EXPECT_FALSE(exitRequestedAtStart);
  EXPECT_TRUE(sawExitRequested);
  EXPECT_EQ(worker.ExitCode(), 2u);
  EXPECT_EQ(worker.ErrorText(), "");
}

TEST(WorkerThread, CheckExitReturnsWhileNoStopIsAsked) {
  BodyWorker worker([](BodyWorker& self) -> std::uint32_t {
    self.CheckExit();
    return 0;
  });
  ASSERT_TRUE(worker.WaitForEnd(kHangGuardMs));
  EXPECT_EQ(worker.ExitCode(), 0u);
}

TEST(WorkerThread, StopAndJoinOnAnEndedThreadReturns) {
  BodyWorker worker([](BodyWorker&) { return 0u; });
  ASSERT_TRUE(worker.WaitForEnd(kHangGuardMs));
  worker.StopAndJoin();
  worker.StopAndJoin();
  EXPECT_EQ(worker.ExitCode(), 0u);
}

TEST(WorkerThread, ASuspendedThreadDoesNotRunUntilResumed) {
  std::atomic<bool> ran{false};
  BodyWorker worker(
      [&](BodyWorker&) {
        ran = true;
        return 0u;
      },
      false);
  // This wait is expected to run out; a body that was already running would normally end well
  // within 50 ms.
  EXPECT_FALSE(worker.WaitForEnd(50));
  EXPECT_FALSE(worker.ExitCode().has_value());
  EXPECT_FALSE(ran);
  worker.Resume();
  ASSERT_TRUE(worker.WaitForEnd(kHangGuardMs));
  EXPECT_TRUE(ran);
  EXPECT_EQ(worker.ExitCode(), 0u);
}

TEST(WorkerThread, StoppingAThreadNeverResumedRunsTheBaseBodyAndEndsWith3) {
  BareWorker worker(false);
  // A join on a thread still suspended would never return, so stopping has to let it run; code 3
  // shows that Run() was entered and not skipped.
  worker.StopAndJoin();
  EXPECT_EQ(worker.ExitCode(), 3u);
  EXPECT_EQ(worker.ErrorText(), "Failed to start");
}

// A derived constructor that fails after the WorkerThread part was built: the base destructor
// resumes the suspended thread, which runs the base Run() (the derived part is gone) and ends.
class FailingWorker : public WorkerThread {
 public:
  explicit FailingWorker(std::atomic<bool>& derivedRan) : derivedRan_(derivedRan) {
    throw MessageError("derived part failed");
  }
  std::uint32_t Run() override {
    derivedRan_ = true;
    return 0;
  }

 private:
  std::atomic<bool>& derivedRan_;
};

TEST(WorkerThread, DestroyingASuspendedWorkerLetsItEnd) {
  std::atomic<bool> derivedRan{false};
  EXPECT_THROW(FailingWorker{derivedRan}, MessageError);
  EXPECT_FALSE(derivedRan);
}

// The calling thread's scheduling priority, larger meaning more favoured: the Windows thread
// priority, or the negated nice value.
int CurrentThreadPriority() {
#ifdef _WIN32
  return GetThreadPriority(GetCurrentThread());
#else
  // On Linux the nice value belongs to each thread, so the thread id is passed to read the
  // caller's own.
  return -getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
#endif
}

TEST(WorkerThread, TheBodyRunsAtRaisedPriority) {
  std::atomic<int> bodyPriority{0};
  BodyWorker worker([&](BodyWorker&) {
    bodyPriority = CurrentThreadPriority();
    return 0u;
  });
  ASSERT_TRUE(worker.WaitForEnd(kHangGuardMs));
#ifdef _WIN32
  EXPECT_EQ(bodyPriority.load(), THREAD_PRIORITY_HIGHEST);
#else
  const int creator = CurrentThreadPriority();
  // Two nice steps above the creator where the system allows it (as root), else the creator's.
  if (geteuid() == 0) {
    // Nice values stop at -20, so the negated value is capped: a creator at 0 gives 2, one at 19
    // gives 20.
    EXPECT_EQ(bodyPriority.load(), std::min(creator + 2, 20));
  } else {
    EXPECT_GE(bodyPriority.load(), creator);
  }
#endif
}

struct Numbered : InterThreadMessage {
  explicit Numbered(int n) : n(n) {}
  int n;
};

TEST(WorkerThread, MessagesTravelInAndOut) {
  BodyWorker worker([](BodyWorker& self) -> std::uint32_t {
    const KernelHandle events[] = {self.ExitEvent().GetHandle(), self.InboundEvent().GetHandle()};
    for (;;) {
      if (WaitForAnyObject(events, kInfinite) == 0) return 2;
      // One wake-up can stand for several messages, so the queue is emptied before the next wait.
      while (self.InboundCount() > 0) {
        auto message = self.TakeInbound();
        static_cast<Numbered&>(*message).n *= 10;
        self.PostOutbound(std::move(message));
      }
    }
  });
  EXPECT_EQ(worker.NotifyOwner(1, 2), 0);
  for (int i = 1; i <= 3; ++i) worker.PostInbound(std::make_unique<Numbered>(i));
  int received = 0;
  while (received < 3) {
    ASSERT_TRUE(WaitForObject(worker.OutboundEvent().GetHandle(), kHangGuardMs, nullptr));
    while (auto message = worker.TakeOutbound()) {
      ++received;
      // received was just raised, so the messages must come as 10, 20, 30, in the order they were
      // posted.
      EXPECT_EQ(static_cast<Numbered&>(*message).n, received * 10);
    }
  }
  worker.StopAndJoin();
  EXPECT_EQ(worker.ExitCode(), 2u);
}

}  // namespace
}  // namespace tavro
