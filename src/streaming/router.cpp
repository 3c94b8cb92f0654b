#include "streaming/router.h"

#include "foundation/receive_request.h"
#include "streaming/data_session.h"
#include "streaming/input_streaming.h"
#include "streaming/request_queue.h"
#include "streaming/sequence_check.h"

namespace tavro {

namespace {

std::uint16_t Read16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t Read32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Checks the datagram now held and, when it is accepted, queues it on its stream's owner.
// Returns false for a rejected datagram.
bool Route(DataSession& session, ReceiveRequest& request) REQUIRES(session.lock) {
  if (request.length < kMinDatagram) return false;
  const std::uint8_t* d = request.Data();
  if (d[0] != 0x80 || d[1] < 0x60 || d[1] > 0x62) return false;
  request.payloadType = d[1];
  request.sequence = Read16(d + 2);
  request.timestamp = Read32(d + 4);
  request.streamId = Read32(d + 8);
  if (request.streamId >= StreamTable::kStreams) return false;
  StreamEntry& entry = session.streamTable[request.streamId];
  if (entry.owner == nullptr) return false;
  SequenceVerdict verdict = CheckSequence(entry, request.sequence);
  if (!verdict.accepted) {
    entry.refusedSamples += (request.length - ReceiveRequest::kHeaderSize) / 2;
    return false;
  }
  request.continued = verdict.continued;
  if (verdict.lost != 0) entry.owner->AddLostPackets(verdict.lost);
  entry.owner->EnqueueBuffer(request);
  return true;
}

}  // namespace

ReceiveRequest* TakeCompletedReceive(DataSession& session) {
  CriticalSection::Guard hold(session.lock);
  ReceiveRequest* front = session.pendingReceives.Front();
  if (front == nullptr || !front->operation.IsComplete()) return nullptr;
  return &session.pendingReceives.PopFront();
}

namespace {

// The datagrams one routing pass rejects, handed back to the network thread together when the
// pass ends, however it ends: one taking of its queue lock and at most one wake-up per pass.
class Rejections {
 public:
  explicit Rejections(DataSession& session) : session_(session) {}
  ~Rejections() {
    try {
      session_.PostReceives(queue_);
    } catch (...) {
      // Queued all the same; only the wake-up failed.
    }
  }
  Rejections(const Rejections&) = delete;
  Rejections& operator=(const Rejections&) = delete;

  void Add(ReceiveRequest& request) { queue_.PushBack(request); }

 private:
  DataSession& session_;
  RequestQueue queue_;
};

// Wakes the session's waiters after a pass that took receives: the receive a waiter waits on is
// the oldest in flight, so it is among those taken.
void WakeWaitersAfterPass(DataSession& session) REQUIRES(session.lock) {
  try {
    session.WakeWaiters();
  } catch (...) {
    // A waiter not woken still ends its wait with the next datagram into its receive.
  }
}

}  // namespace

void RouteCompletedReceives(DataSession& session) {
  CriticalSection::Guard hold(session.lock);
  bool took = false;
  try {
    Rejections rejected(session);
    while (ReceiveRequest* request = TakeCompletedReceive(session)) {
      took = true;
      try {
        request->operation.CollectResult();
      } catch (...) {
        // The failure is the client's to see, but the buffer stays the session's: it is received
        // into again rather than lost for the rest of the session.
        request->length = 0;
        rejected.Add(*request);
        throw;
      }
      request->length = request->operation.BytesTransferred();
      if (!Route(session, *request)) rejected.Add(*request);
    }
  } catch (...) {
    if (took) WakeWaitersAfterPass(session);
    throw;
  }
  if (took) WakeWaitersAfterPass(session);
  session.KeepReceiving();
}

ReceiveWait WaitForReceive(DataSession& session, std::uint32_t milliseconds) {
  ReceiveRequest* front;
  std::uint32_t start = 0;
  KernelEvent* wake = nullptr;
  {
    CriticalSection::Guard hold(session.lock);
    session.KeepReceiving();
    front = session.pendingReceives.Front();
    if (front == nullptr) return ReceiveWait::NothingInFlight;
    if (!front->operation.IsComplete()) {
      start = front->operation.StartCount();
      wake = &session.BeginWait();
    }
  }
  if (wake == nullptr) {
    RouteCompletedReceives(session);
    return ReceiveWait::Routed;
  }
  // Without the lock: another thread may meanwhile route the request and have it received into
  // again. Its pass then wakes this waiter, and the start count tells that the receive waited
  // for is done even where the event has been reset for the next one. Requests are destroyed
  // only by the session's teardown, which cannot run while a client waits on the session, so
  // the event outlives the wait.
  SocketOperation::Wait result;
  try {
    result = front->operation.WaitForCompletionOrWake(session.dataSocket, start, wake->GetHandle(), milliseconds);
  } catch (...) {
    CriticalSection::Guard hold(session.lock);
    session.EndWait(*wake);
    throw;
  }
  CriticalSection::Guard hold(session.lock);
  session.EndWait(*wake);
  if (result == SocketOperation::Wait::TimedOut) return ReceiveWait::TimedOut;
  RouteCompletedReceives(session);
  return ReceiveWait::Routed;
}

}  // namespace tavro
