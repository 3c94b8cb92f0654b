#pragma once
// POSIX side of the overlapped receive: the receive engine of one WASocket. Linux has no
// overlapped datagram receives, so the engine fills the posted receives itself. Posted operations
// wait in one list in the order they were posted; whoever holds the socket's turn to receive
// takes the front ones, fills them with one recvmmsg call and completes them in order, each
// signalling its own event. Only one thread holds the turn at a time, so datagrams land in the
// order they arrived.
//
// Two kinds of thread take the turn. The engine's reader thread receives whenever nobody waits
// for a receive, so that datagrams move from the socket's buffer into the posted buffers even
// while the client is busy elsewhere. A client thread that waits for a receive takes the turn
// itself when it is free (ReceiveWhileWaiting): it then sleeps in the socket and the datagram
// wakes it directly, where through the reader it would wake the reader, which would wake the
// client. While clients keep waiting, the reader leaves the turn to them; it takes it back once
// no client has waited for a while, a span the socket's own buffer easily covers (see LeaseFor).
//
// Closing the socket wakes whoever receives, joins the reader, waits for a client's turn to end
// and completes every receive still posted with ECANCELED.
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "foundation/kernel_event.h"
#include "foundation/wasocket.h"

namespace tavro {

// One posted receive, kept inside its SocketOperation.
struct PostedReceive {
  PostedReceive* next = nullptr;
  std::uint8_t* buffer = nullptr;
  std::uint32_t capacity = 0;
  KernelEvent* event = nullptr;
  std::uint32_t bytes = 0;
  std::uint32_t error = 0;
  std::atomic<bool> done{false};
};

class WASocket::ReceiveEngine {
 public:
  // `socket` is the WASocket's, its receive buffer already sized.
  explicit ReceiveEngine(int socket);
  ~ReceiveEngine() { Shut(); }

  // Resets the receive's event and appends it to the posted list; starts the reader on first use.
  // A receive is posted again only after its completion has marked it done, the last thing the
  // engine does with it, so a completion can never signal the event after a later start has
  // reset it. Raises LastError "WSARecv" when the socket is closed or the reader cannot be started.
  void Post(PostedReceive& receive);

  // For a thread that waits for a posted receive: when the turn to receive is free, takes it and
  // receives for up to `milliseconds` (kInfinite: no limit), returning true once it has filled
  // what came (nothing, when the time passed). False when another thread holds the turn (or the
  // socket is closed): the caller waits on its receive's event, and the reader leaves the turn to
  // waiting clients after its current read. Never raises: failures complete receives.
  bool ReceiveWhileWaiting(std::uint32_t milliseconds) noexcept;

  // Wakes and joins the reader, waits for a client's turn to end, then completes every posted
  // receive with ECANCELED. Idempotent.
  void Shut() noexcept;

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr int kBatch = 64;

  // The front receives one read fills, taken with the turn.
  struct Batch {
    PostedReceive* receives[kBatch];
    int count = 0;
  };

  void Read() noexcept;
  // Takes the turn and the front receives; caller holds mutex_, the turn is free, the list not empty.
  Batch TakeTurn();
  // One recvmmsg into the batch with `flags`; takes the filled receives off the list, gives the
  // turn back (a client's leaves the reader out for the lease) and then completes them.
  void Receive(Batch& batch, int flags, bool client) noexcept;
  // Signals a receive taken off the posted list, then marks it done.
  void Complete(PostedReceive& receive, std::uint32_t bytes, std::uint32_t error);

  const int socket_;
  // How long after a client's last wait the reader leaves the turn to the clients: while nobody
  // receives, datagrams wait in the socket's own buffer, which must not fill meanwhile.
  const Clock::duration lease_;
  std::mutex mutex_;
  std::condition_variable readerWake_;  // posts, the end of a lease, the shut-down
  std::condition_variable turnEnded_;   // for Shut, waiting out a client's turn
  PostedReceive* head_ = nullptr;
  PostedReceive* tail_ = nullptr;
  bool turnTaken_ = false;
  Clock::time_point clientLease_{};  // the reader stays out of the turn until then
  bool readerWaitsForPosts_ = false;
  bool shut_ = false;
  std::thread reader_;
};

}  // namespace tavro
