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
    queue_.PushBack(request);
    wake = !awake_;
    awake_ = true;
  }
  if (wake) Wake();
}

void TavroNetworkThread::PostReceives(DataSession& session, RequestQueue& requests) {
  if (requests.Empty()) return;
  for (ReceiveRequest* r = requests.Front(); r != nullptr; r = r->next) r->session = &session;
  bool wake;
  {
    CriticalSection::Guard hold(queueLock_);
    queue_.SpliceBack(requests);
    wake = !awake_;
    awake_ = true;
  }
  if (wake) Wake();
}

void TavroNetworkThread::PostReleased(DataSession& session, ReceiveRequest& request) {
  request.session = &session;
  bool wake;
  {
    CriticalSection::Guard hold(queueLock_);
    queue_.PushBack(request);
    wake = !awake_ && ++releases_ >= kReleaseBatch;
    if (wake) awake_ = true;
  }
  if (wake) Wake();
}

void TavroNetworkThread::WakeIfQueued() {
  bool wake;
  {
    CriticalSection::Guard hold(queueLock_);
    wake = !awake_ && !queue_.Empty();
    if (wake) awake_ = true;
  }
  if (wake) Wake();
}

void TavroNetworkThread::Wake() {
  try {
    wakeEvent_.Set();
  } catch (...) {
    CriticalSection::Guard hold(queueLock_);
    awake_ = false;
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
    // The thread is starting receives of this session right now; it needs only the data path lock,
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
    // armed until the next look at the queue, so that its teardown waits for the batch
    // (RemoveDevice).
    RequestQueue batch;
    DataSession* session;
    {
      CriticalSection::Guard hold(queueLock_);
      arming_ = nullptr;
      if (queue_.Empty()) {
        // Asleep from here: the next post signals again.
        awake_ = false;
        releases_ = 0;
        return;
      }
      session = &SessionOf(*queue_.Front());
      while (!queue_.Empty() && queue_.Front()->session == session && batch.Count() < kArmBatch) {
        batch.PushBack(queue_.PopFront());
      }
      arming_ = session;
    }
    try {
      ArmReceives(*session, batch);
    } catch (...) {
      // The request that failed and the rest of the batch go back to the front of the queue, in
      // order: they stay the session's, and its teardown destroys them.
      CriticalSection::Guard hold(queueLock_);
      queue_.SpliceFront(batch);
      arming_ = nullptr;
      throw;
    }
  }
}

void TavroNetworkThread::ArmReceives(DataSession& session, RequestQueue& batch) {
  CriticalSection::Guard hold(session.lock);
  while (!batch.Empty()) {
    ReceiveRequest& request = *batch.Front();
    request.StartReceive(session.dataSocket);
    session.pendingReceives.PushBack(batch.PopFront());
  }
}

}  // namespace tavro
