#pragma once
// What a worker thread's body sees of its own control state: the stop flag and stop event, a
// message queue in each direction, and the owner notification. WorkerThread implements it.
#include <cstdint>
#include <memory>

#include "foundation/inter_thread_queue.h"
#include "foundation/kernel_event.h"

namespace tavro {

class ThreadInternalControl {
 public:
  // Raises WorkerThread::WorkerThreadForceExit when the thread has been asked to stop, which
  // unwinds the thread body; returns otherwise.
  virtual void CheckExit() = 0;
  // True once the thread has been asked to stop.
  virtual bool ExitRequested() = 0;
  // Signalled (manual reset) when the thread is asked to stop; for the body's waits.
  virtual KernelEvent& ExitEvent() = 0;
  // Signalled (automatic reset) for each message put into the inbound queue.
  virtual KernelEvent& InboundEvent() = 0;
  // Posts the owner's window message when an owner window is set and returns the posting
  // result; returns 0 when none is set.
  virtual std::intptr_t NotifyOwner(std::uintptr_t wParam, std::intptr_t lParam) = 0;
  // Number of messages in the inbound queue.
  virtual std::int32_t InboundCount() = 0;
  // Removes and returns the oldest inbound message (null when there is none).
  virtual std::unique_ptr<InterThreadMessage> TakeInbound() = 0;
  // Puts a message into the outbound queue and signals the outbound event. Raises
  // InterThreadQueueException when the queue is full, LastError when the signal fails.
  virtual void PostOutbound(std::unique_ptr<InterThreadMessage> message) = 0;

 protected:
  ~ThreadInternalControl() = default;
};

}  // namespace tavro
