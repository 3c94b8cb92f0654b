#pragma once
// The base of a thread that belongs to an object. The object's constructor creates the thread,
// its destructor asks it to stop and waits for it, and the thread body is the virtual Run().
//
// The WorkerThread constructor creates the thread suspended; the derived constructor finishes
// its own fields and then calls Resume(), so that Run() never sees a partly built object. The
// derived destructor must call StopAndJoin() first thing, so that the thread has ended before
// the derived fields go.
//
// Result codes of a thread (its exit code, and the first argument of the owner notification):
//   0  Run() returned 0
//   1  the body ended by an MzException or a standard exception; ErrorText() holds its text
//   2  the body ended because the thread was asked to stop (Run() returned 2, or CheckExit()
//      raised WorkerThreadForceExit)
//   3  Run() returned 3 (WorkerThread's own Run() does); ErrorText() is "Failed to start"
//   5  out of memory, in the body or while keeping an exception's text
// Any other value Run() returns becomes the exit code unchanged.
//
// Windows: _beginthreadex (created suspended), ResumeThread, Get/SetThreadPriority,
// WaitForSingleObject, GetExitCodeThread. POSIX: a pthread held at a start gate until resumed.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/inter_thread_queue.h"
#include "foundation/kernel_event.h"
#include "foundation/thread_internal_control.h"

namespace tavro {

class WorkerThread : public virtual ThreadInternalControl {
 public:
  // Raised by CheckExit() inside the thread body to unwind a thread that is told to stop.
  // Carries nothing and never leaves its thread.
  class WorkerThreadForceExit {};

  static constexpr std::int32_t kQueueSlots = 256;

  virtual ~WorkerThread();
  // The thread body; returns the thread's result code. This one returns 3 at once.
  virtual std::uint32_t Run();

  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Asks the thread to stop (flag and exit event), lets a still-suspended thread run, and waits
  // without time limit until it has ended. Harmless on a thread that has ended already. Raises
  // LastError without a function name when the exit event cannot be signalled or the wait fails.
  void StopAndJoin();

  // Owner side: waits up to `milliseconds` for the thread to end; true once it has ended.
  bool WaitForEnd(std::uint32_t milliseconds);
  // Owner side: the exit code of the ended thread, nothing while it still runs (or is suspended).
  std::optional<std::uint32_t> ExitCode();
  // Owner side: why the thread ended by failure. Read only once the thread has ended.
  const std::string& ErrorText() const { return errorText_; }

  // Owner side of the messaging: puts a message into the inbound queue and signals the inbound
  // event; takes the oldest outbound message (null when there is none).
  void PostInbound(std::unique_ptr<InterThreadMessage> message);
  std::int32_t OutboundCount() const { return outbound_.Count(); }
  std::unique_ptr<InterThreadMessage> TakeOutbound() { return outbound_.Pop(); }
  KernelEvent& OutboundEvent() { return outboundEvent_; }

  // ThreadInternalControl, for the thread body.
  void CheckExit() override;
  bool ExitRequested() override;
  KernelEvent& ExitEvent() override { return exitEvent_; }
  KernelEvent& InboundEvent() override { return inboundEvent_; }
  std::intptr_t NotifyOwner(std::uintptr_t wParam, std::intptr_t lParam) override;
  std::int32_t InboundCount() override { return inbound_.Count(); }
  std::unique_ptr<InterThreadMessage> TakeInbound() override { return inbound_.Pop(); }
  void PostOutbound(std::unique_ptr<InterThreadMessage> message) override;

 protected:
  // Creates the queues, the events and the suspended thread at raised priority. Raises
  // LastError "CreateEvent", ErrnoError when the thread cannot be created, or LastError without
  // a function name when its priority cannot be raised (the thread is then stopped and joined).
  WorkerThread();

  // Lets the suspended thread run; the derived constructor calls it as its last step.
  void Resume();

 private:
  friend struct WorkerThreadPlatform;

  // Runs on the new thread: calls Run() and turns its outcome into the result code.
  static std::uint32_t ThreadEntry(WorkerThread& self) noexcept;

  // The platform thread (worker_thread_win32.cpp, worker_thread_posix.cpp).
  void CreateSuspendedThread();                 // ErrnoError on failure
  void RaiseThreadPriority();                   // LastError without a name on failure
  void MatchCallerPriority() noexcept;          // terminates the process where it must fail
  std::uint32_t ResumeThreadOnce();             // the previous suspend count
  bool WaitThreadEnd(std::uint32_t milliseconds);
  std::optional<std::uint32_t> ThreadExitCode();
  void CloseThread() noexcept;
  std::intptr_t PostOwnerMessage(std::uintptr_t wParam, std::intptr_t lParam);

  std::atomic<bool> exitFlag_{false};
  InterThreadQueue inbound_{kQueueSlots};
  InterThreadQueue outbound_{kQueueSlots};
  void* threadHandle_ = nullptr;
  std::uint32_t ownerMessage_ = 0;
  // No owner window is set in this system, so nothing is ever posted.
  void* ownerWindow_ = nullptr;
  std::string errorText_;
  KernelEvent exitEvent_{true, false};
  KernelEvent inboundEvent_{false, false};
  KernelEvent outboundEvent_{false, false};
};

}  // namespace tavro
