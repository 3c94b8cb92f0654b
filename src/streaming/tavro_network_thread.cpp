#include "streaming/tavro_network_thread.h"

#include <array>

#include "foundation/exceptions.h"
#include "foundation/tick_count.h"
#include "streaming/data_session.h"

namespace tavro {

namespace {
DataSession& SessionOf(ReceiveRequest& request) { return *static_cast<DataSession*>(request.session); }
}  // namespace

TavroNetworkThread::TavroNetworkThread() { Resume(); }

TavroNetworkThread::~TavroNetworkThread() {
  try {
    StopAndJoin();
  } catch (...) {
    // The thread cannot be told to stop; the WorkerThread destructor tries once more.
  }
  CriticalSection::Guard hold(queueLock_);
  while (!queue_.Empty()) queue_.PopFront().Destroy();
}

void TavroNetworkThread::PostReceive(DataSession& session, ReceiveRequest& request) {
  request.session = &session;
  bool wake;
  {
    CriticalSection::Guard hold(queueLock_);
    wake = queue_.Empty() || wakeFailed_;
    queue_.PushBack(request);
    wakeFailed_ = false;
  }
  // Each wake-up drains the queue until it finds it empty, so only a post into an empty queue
  // needs to signal: any other finds a signal still pending or a drain that will reach it. This
  // saves a system call per returned buffer while the thread is busy. After a failed signal the
  // next post signals again.
  if (!wake) return;
  try {
    wakeEvent_.Set();
  } catch (...) {
    CriticalSection::Guard hold(queueLock_);
    wakeFailed_ = true;
    throw;
  }
}

void TavroNetworkThread::RemoveDevice(DataSession& session) {
  for (;;) {
    {
      CriticalSection::Guard hold(queueLock_);
      queue_.RemoveIf([&](ReceiveRequest& r) { return r.session == &session; },
                      [](ReceiveRequest& r) { r.Destroy(); });
      if (arming_ != &session) return;
    }
    // The thread is starting receives of this session right now; it needs only the session lock,
    // which the teardown does not hold, so this lasts a few receive starts.
    YieldThread();
  }
}

std::size_t TavroNetworkThread::QueuedCount() {
  CriticalSection::Guard hold(queueLock_);
  return queue_.Count();
}

std::uint32_t TavroNetworkThread::Run() {
  try {
    const std::array<KernelHandle, 2> events{wakeEvent_.GetHandle(), ExitEvent().GetHandle()};
    for (;;) {
      std::uint32_t result = WaitForAnyObject(events, kInfinite);
      if (result == 0) {
        Drain();
      } else if (result == 1) {
        return 2;
      } else {
        throw MessageError("TavroNetworkThread:WaitForMultipleObjects function returned an unexpected value");
      }
    }
  } catch (const MzException& failure) {
    failureText_ = failure.message();
    failed_.store(true, std::memory_order_release);
    throw;
  } catch (const std::exception& failure) {
    failureText_ = failure.what();
    failed_.store(true, std::memory_order_release);
    throw;
  }
}

void TavroNetworkThread::Drain() {
  for (;;) {
    // Take a batch of consecutive requests of one session; the session stays marked as being
    // armed until the batch is done, so that its teardown waits for it (RemoveDevice).
    RequestQueue batch;
    DataSession* session;
    {
      CriticalSection::Guard hold(queueLock_);
      if (queue_.Empty()) return;
      session = &SessionOf(*queue_.Front());
      while (!queue_.Empty() && queue_.Front()->session == session && batch.Count() < kArmBatch) {
        batch.PushBack(queue_.PopFront());
      }
      arming_ = session;
    }
    while (!batch.Empty()) {
      ReceiveRequest& request = batch.PopFront();
      try {
        ArmReceive(*session, request);
      } catch (...) {
        // The request that failed and the rest of the batch go back to the front of the queue,
        // in order: they stay the session's, and its teardown destroys them.
        batch.PushFront(request);
        CriticalSection::Guard hold(queueLock_);
        queue_.SpliceFront(batch);
        arming_ = nullptr;
        throw;
      }
    }
    CriticalSection::Guard hold(queueLock_);
    arming_ = nullptr;
  }
}

void TavroNetworkThread::ArmReceive(DataSession& session, ReceiveRequest& request) {
  CriticalSection::Guard hold(session.lock);
  request.StartReceive(session.dataSocket);
  session.pendingReceives.PushBack(request);
}

}  // namespace tavro
