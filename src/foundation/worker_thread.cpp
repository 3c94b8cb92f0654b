#include "foundation/worker_thread.h"

#include <exception>
#include <new>

#include "foundation/exceptions.h"

namespace tavro {

namespace {
constexpr std::uint32_t kResultSucceeded = 0;
constexpr std::uint32_t kResultFailed = 1;
constexpr std::uint32_t kResultStopped = 2;
constexpr std::uint32_t kResultFailedToStart = 3;
constexpr std::uint32_t kResultOutOfMemory = 5;
}  // namespace

WorkerThread::WorkerThread() {
  CreateSuspendedThread();
  try {
    RaiseThreadPriority();
  } catch (...) {
    // The thread never ran the derived body: resumed now, it runs this class's Run() and ends.
    try {
      StopAndJoin();
    } catch (...) {
    }
    CloseThread();
    throw;
  }
}

WorkerThread::~WorkerThread() {
  try {
    StopAndJoin();
  } catch (...) {
    // A destructor never raises; the thread cannot be waited for, and nothing else is left.
  }
  CloseThread();
}

std::uint32_t WorkerThread::Run() { return kResultFailedToStart; }

void WorkerThread::Resume() { ResumeThreadOnce(); }

void WorkerThread::StopAndJoin() {
  exitFlag_.store(true, std::memory_order_release);
  exitEvent_.Set();
  MatchCallerPriority();
  for (;;) {
    // A thread still suspended (its owner failed before resuming it) must run to be joined.
    std::uint32_t previous = ResumeThreadOnce();
    if (previous <= 1) break;
  }
  WaitThreadEnd(kInfinite);
}

bool WorkerThread::WaitForEnd(std::uint32_t milliseconds) { return WaitThreadEnd(milliseconds); }

std::optional<std::uint32_t> WorkerThread::ExitCode() { return ThreadExitCode(); }

void WorkerThread::PostInbound(std::unique_ptr<InterThreadMessage> message) {
  inbound_.Push(std::move(message));
  inboundEvent_.Set();
}

void WorkerThread::CheckExit() {
  if (exitFlag_.load(std::memory_order_acquire)) throw WorkerThreadForceExit{};
}

bool WorkerThread::ExitRequested() { return exitFlag_.load(std::memory_order_acquire); }

std::intptr_t WorkerThread::NotifyOwner(std::uintptr_t wParam, std::intptr_t lParam) {
  if (ownerWindow_ == nullptr) return 0;
  return PostOwnerMessage(wParam, lParam);
}

void WorkerThread::PostOutbound(std::unique_ptr<InterThreadMessage> message) {
  outbound_.Push(std::move(message));
  outboundEvent_.Set();
}

std::uint32_t WorkerThread::ThreadEntry(WorkerThread& self) noexcept {
  std::uint32_t result;
  try {
    try {
      result = self.Run();
      if (result == kResultFailedToStart) self.errorText_ = "Failed to start";
    } catch (const WorkerThreadForceExit&) {
      return kResultStopped;  // asked to stop: no notification
    } catch (const std::bad_alloc&) {
      result = kResultOutOfMemory;
    } catch (const MzException& error) {
      self.errorText_ = error.message();
      result = kResultFailed;
    } catch (const std::exception& error) {
      self.errorText_ = error.what();
      result = kResultFailed;
    } catch (...) {
      // Not of a kind the thread knows: a failure without a text.
      result = kResultFailed;
    }
  } catch (const std::bad_alloc&) {
    result = kResultOutOfMemory;  // the text could not be kept
  } catch (...) {
    result = kResultFailed;  // composing the text failed otherwise
  }
  if (result == kResultSucceeded || result == kResultFailed || result == kResultOutOfMemory) {
    try {
      self.NotifyOwner(result, 0);
    } catch (...) {
    }
  }
  return result;
}

}  // namespace tavro
