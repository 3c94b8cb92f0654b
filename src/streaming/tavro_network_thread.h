#pragma once
// TavroNetworkThread: the component's one worker thread. It keeps datagram receives outstanding
// on the data socket of every open session: it takes the receive requests handed to it, starts a
// receive for each on its session's data socket and appends the request to the session's
// receives in flight. It never looks at what arrives; the router does that on client threads.
//
// Requests come to it at session creation (all of them), from the router (every rejected
// datagram) and from released data buffers. The first session creates the thread and the last
// one's teardown destroys it (DataSession).
//
// Wake-ups: a post wakes the thread only when it is not already awake (a signal pending, or a
// drain under way that will reach the post). Released buffers wake it once per kReleaseBatch:
// a client that fetches and releases buffer by buffer would otherwise wake it for every datagram,
// and the session has thousands of receives in flight to spare; the streaming operations wake it
// at once when the receives in flight run low (DataSession::KeepReceiving). Each wake-up arms
// batches of one session's requests under one taking of that session's data path lock.
//
// Lock order: a session lock and a data path lock may be held while calling PostReceive (its
// queue lock is the innermost lock of the system); the thread itself never holds its queue lock
// and a data path lock at once, and never takes a session lock, so no control exchange holds it up.
#include <atomic>
#include <cstdint>
#include <string>

#include "foundation/critical_section.h"
#include "foundation/kernel_event.h"
#include "foundation/thread_annotations.h"
#include "foundation/worker_thread.h"
#include "streaming/data_session.h"
#include "streaming/request_queue.h"

namespace tavro {

class DataSession;

class TavroNetworkThread final : public WorkerThread {
 public:
  // Starts the thread (at raised priority), waiting for work.
  TavroNetworkThread();
  // Stops and joins the thread, then destroys the requests still queued.
  ~TavroNetworkThread() override;

  // Hands a request of `session` to the thread; callable from any thread. Queueing cannot fail
  // (the queue is linked through the requests); the thread is woken unless it is awake already.
  // A failed wake-up signal raises LastError without a function name, and the request then stays
  // queued (armed at a later wake-up): the caller must not destroy it.
  void PostReceive(DataSession& session, ReceiveRequest& request);
  // The same for every request of `requests` (left empty), in order, with one wake-up.
  void PostReceives(DataSession& session, RequestQueue& requests);
  // A released data buffer's request: queued as by PostReceive, but the thread is woken only
  // once kReleaseBatch releases have gathered since it last drained its queue.
  void PostReleased(DataSession& session, ReceiveRequest& request);
  // Wakes the thread if requests wait in its queue and it is not awake already. Raises as
  // PostReceive.
  void WakeIfQueued();

  static constexpr std::size_t kReleaseBatch = 256;

  // Destroys every queued request of `session`, keeping the others in order, and returns once
  // the thread is not starting a receive for `session` either. Called by the session's teardown,
  // before it closes its data socket, without holding its data path lock: once it returns, no
  // receive of the session is started again.
  void RemoveDevice(DataSession& session);

  // True once the thread has ended by a failure; FailureText() then says why. Cheap: one atomic
  // read, so the streaming operations can ask at every call.
  bool Failed() const { return failed_.load(std::memory_order_acquire); }
  const std::string& FailureText() const { return failureText_; }

  // Requests waiting to be armed (for tests).
  std::size_t QueuedCount();

 private:
  std::uint32_t Run() override;
  void Drain();
  // Starts the receives of `batch` in order and appends them to the session's receives in
  // flight, under one taking of the session's data path lock. On a failure the failed request and the rest
  // are left in `batch`, and the exception propagates.
  void ArmReceives(DataSession& session, RequestQueue& batch);
  // Signals wakeEvent_; on a failure the thread counts as asleep again, so the next post retries.
  void Wake();

  static constexpr std::size_t kArmBatch = 32;

  // Innermost: taken after networkThreadLock, the session locks and the data path locks, and
  // nothing while it is held.
  CriticalSection queueLock_ ACQUIRED_AFTER(networkThreadLock);
  KernelEvent wakeEvent_{false, true};
  RequestQueue queue_ GUARDED_BY(queueLock_);
  const DataSession* arming_ GUARDED_BY(queueLock_) = nullptr;  // the session being armed
  // Guarded by queueLock_: a signal is pending or a drain is under way (it reaches every post
  // queued before it finds the queue empty); and the releases queued since the last drain.
  bool awake_ GUARDED_BY(queueLock_) = true;
  std::size_t releases_ GUARDED_BY(queueLock_) = 0;
  std::string failureText_;
  std::atomic<bool> failed_{false};
};

}  // namespace tavro
