#pragma once
// DataSession: the data path of one device session. It holds what the network thread, the router
// and the streaming objects share for the session: its own lock, the session's data socket, the
// receives in flight and the stream table. Open() joins the process-wide network thread
// (creating it for the first session) and hands it the session's 6000 receive requests; Close()
// takes them back, closes the data socket and, for the last session, ends the network thread.
//
// Thread safety: pendingReceives, streamTable, the waiters and the streaming objects' queues and
// loss counts are guarded by `lock`, the data path's lock. It is not the session lock, which
// control exchanges hold while they wait for the device: a reader that routes and the network
// thread that re-arms receives never wait for a control exchange. Where both are held, the
// session lock is taken first, and the network thread's queue lock after it (the component's lock
// order: the open-device registry lock, networkThreadLock, a session lock, a data path lock, the
// network thread's queue lock). Open and Close run on the thread that creates or tears down the
// session, with no other use of the session going on.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/critical_section.h"
#include "foundation/kernel_event.h"
#include "foundation/thread_annotations.h"
#include "foundation/wasocket.h"
#include "streaming/request_queue.h"
#include "streaming/stream_table.h"

namespace tavro {

class TavroDevice;
class TavroNetworkThread;

// Guards the process-wide network thread and its count of sessions (data_session.cpp): taken
// after the open-device registry lock and before any session lock.
extern CriticalSection networkThreadLock;

class DataSession {
 public:
  static constexpr int kReceiveRequests = 6000;

  explicit DataSession(WASocket& dataSocket) : dataSocket(dataSocket) {}
  // Close(), if still open.
  ~DataSession();
  DataSession(const DataSession&) = delete;
  DataSession& operator=(const DataSession&) = delete;

  // Joins the network thread and hands it the receive requests. On failure everything is taken
  // back as by Close() (the data socket is closed too) and the exception propagates: LastError
  // "CreateEvent" or without a function name, std::bad_alloc, or the thread's creation failures.
  void Open(int requests = kReceiveRequests);
  // Takes every request back from the network thread, closes the data socket (which ends the
  // receives in progress), destroys the requests and leaves the network thread, ending it when
  // this was its last session. Never raises. A failure to close the socket is ignored: the
  // receives are then ended by the socket's release.
  void Close() noexcept;

  // Hands a request back to the network thread, which receives into it again. Raises LastError
  // without a function name when the thread cannot be woken (the request stays queued).
  void PostReceive(ReceiveRequest& request);
  // The same for every request of `requests` (left empty), with one wake-up.
  void PostReceives(RequestQueue& requests);
  // Hands back a released data buffer's request. The network thread is woken for a batch of
  // releases, not for each (TavroNetworkThread::PostReleased); KeepReceiving wakes it sooner
  // when the session runs short. Raises as PostReceive.
  void ReleaseBuffer(ReceiveRequest& request);
  // Wakes the network thread for the requests waiting in its queue when fewer than
  // kLowReceives receives are in flight. Caller holds the lock. Raises as PostReceive.
  void KeepReceiving() REQUIRES(lock);

  // Receives in flight below which released buffers are armed at once: at the highest rates the
  // session's receives last a few milliseconds, and the network thread needs some of that to wake.
  static constexpr std::size_t kLowReceives = 1024;
  // Raises MessageError with the network thread's failure text when the thread has ended by a
  // failure: from then on no receive is started for any session.
  void ThrowIfNetworkThreadFailed() const;

  TavroNetworkThread* thread() const { return thread_; }

  // Threads that wait for the session's oldest receive without holding its lock
  // (WaitForReceive). Another thread's routing pass may take that very receive, and once it is
  // received into again its event tells nothing of the datagram the waiter waited for; so each
  // waiter also waits on a wake event of its own, which every pass that takes receives signals.
  // A wake event for one wait, not signalled, registered (made the first time, then reused).
  // Raises LastError "CreateEvent" or std::bad_alloc.
  KernelEvent& BeginWait() REQUIRES(lock);
  // Unregisters a wake event BeginWait gave.
  void EndWait(KernelEvent& wake) noexcept REQUIRES(lock);
  // Signals every registered waiter; raises LastError without a function name. A pass with
  // nobody waiting costs one comparison.
  void WakeWaiters() REQUIRES(lock) {
    for (std::size_t i = 0; i < waiting_; ++i) wakes_[i]->Set();
  }

  CriticalSection lock ACQUIRED_AFTER(networkThreadLock);
  WASocket& dataSocket;
  RequestQueue pendingReceives GUARDED_BY(lock);  // oldest first, in the order started
  StreamTable streamTable GUARDED_BY(lock);

 private:
  void CloseLocked() noexcept REQUIRES(networkThreadLock);

  TavroNetworkThread* thread_ = nullptr;
  // The first waiting_ are registered, the others spare.
  std::vector<std::unique_ptr<KernelEvent>> wakes_ GUARDED_BY(lock);
  std::size_t waiting_ GUARDED_BY(lock) = 0;
};

// The process-wide network thread, or null when no session is open (for tests).
TavroNetworkThread* CurrentNetworkThread();

// The data path of a device session; defined with the session.
DataSession& DataPathOf(TavroDevice& device);

}  // namespace tavro
