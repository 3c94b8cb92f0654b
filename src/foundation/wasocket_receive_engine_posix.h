#pragma once
// POSIX side of the overlapped receive: the receive engine of one WASocket. Linux has no
// overlapped datagram receives, so the engine fills the posted receives itself. Posted operations
// wait in one list in the order they were posted; whoever holds the socket's turn to receive
// takes the front ones, fills them with one recvmmsg call and completes them in order, each
// signalling its own event. Only one thread holds the turn at a time, so datagrams land in the
// order they arrived.
//
// Two kinds of thread take the turn. A client thread that waits for a receive takes it itself
// when it is free (ReceiveWhileWaiting): it then sleeps in the socket and the datagram wakes it
// directly, where through a reader thread it would wake that thread, which would wake the client.
// The engine's reader thread makes sure that nothing stays in the socket's buffer while the
// clients are busy elsewhere. While clients keep waiting (their lease, see LeaseFor, a span the
// socket's own buffer easily covers), it takes only what already waits in the socket and never
// sleeps there, so that a waiting client's sleep is the one a datagram ends; a client's read that
// finds more waiting than one read takes wakes it, and it then receives while the clients route,
// on two threads side by side. Once no client has waited for the lease, or while a client waits
// on its event for the holder of the turn, the reader sleeps in the socket until datagrams come.
// At high rates (readerMode_: a client's read filled a whole batch) the reader keeps the turn for
// itself and clients look again for a moment, then wait on their events, until its reads come
// below kReaderModeRate.
//
// Closing the socket wakes whoever receives, joins the reader, waits for a client's turn to end
// and completes every receive still posted with ECANCELED.
#include <sys/socket.h>
#include <sys/uio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/kernel_event.h"
#include "foundation/wasocket.h"

namespace tavro {

// One posted receive, kept inside its SocketOperation.
struct PostedReceive {
  std::uint64_t ticket = 0;  // its place among all receives posted on the socket
  KernelHandle event = nullptr;  // its operation's event
  std::uint32_t bytes = 0;
  std::uint32_t error = 0;
  std::atomic<bool> done{false};
};

class WASocket::ReceiveEngine {
 public:
  // `socket` is the WASocket's, its receive buffer already sized.
  explicit ReceiveEngine(int socket);
  ~ReceiveEngine() { Shut(); }

  // Resets the receive's event and appends it, to be received into `buffer` (`capacity` bytes),
  // to the posted list; starts the reader on first use.
  // A receive is posted again only after its completion has marked it done, the last thing the
  // engine does with it, so a completion can never signal the event after a later start has
  // reset it. Raises LastError "WSARecv" when the socket is closed or the reader cannot be started.
  void Post(PostedReceive& receive, std::uint8_t* buffer, std::uint32_t capacity);

  // For a thread that waits for `receive`, posted by the start that `starts` (the operation's
  // count of starts) still counts as `start`: when the turn to receive is free, takes it and
  // receives for up to `milliseconds` (kInfinite: no limit), then returns Received, having
  // filled what came (nothing, when the time passed). Busy when another thread holds the turn,
  // when that receive has been taken off the list already (its completion is under way, or done
  // and the operation started again), or when the socket is closed: the caller waits on its
  // receive's event, and the reader, if it holds the turn, stays in the socket until a datagram
  // comes. LookAgain (only when not `lastLook`): the reader holds the turn and is only taking
  // what already waits in the socket, or it receives everything at a high rate (readerMode_), so
  // it gives the turn up or completes the caller's receive within microseconds; the caller may
  // look again shortly instead of sleeping. Never raises: failures complete receives.
  enum class Offer { Received, Busy, LookAgain };
  Offer ReceiveWhileWaiting(const PostedReceive& receive, const std::atomic<std::uint32_t>& starts,
                            std::uint32_t start, std::uint32_t milliseconds, bool lastLook) noexcept;

  // Wakes and joins the reader, waits for a client's turn to end, then completes every posted
  // receive with ECANCELED. Idempotent.
  void Shut() noexcept;

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr int kBatch = 64;
  // Above this rate the reader receives everything (see readerMode_); it looks at the rate over
  // windows of kRateWindow.
  static constexpr double kReaderModeRate = 50000;
  static constexpr Clock::duration kRateWindow = std::chrono::milliseconds(20);

  // The front receives one read fills, taken with the turn.
  struct Batch {
    PostedReceive* receives[kBatch];
    iovec buffers[kBatch];
    int count = 0;
  };

  void Read() noexcept;
  // Takes the turn and the front receives; caller holds mutex_, the turn is free, the list not empty.
  Batch TakeTurn();
  // One recvmmsg into the batch with `flags`; takes the filled receives off the list, gives the
  // turn back (a client's leaves the reader out for the lease) and then completes them.
  // Returns the number of receives completed.
  int Receive(Batch& batch, int flags, bool client) noexcept;
  // Sets the socket's receive time-out for a client's sleep in it, when it differs from the last
  // one set; called by the holder of the turn.
  void SetReceiveTimeout(std::uint32_t milliseconds) noexcept;
  // Signals a receive taken off the posted list, then marks it done.
  void Complete(PostedReceive& receive, std::uint32_t bytes, std::uint32_t error);
  // The same for the first `count` (at most kBatch) receives of a read, their events signalled
  // together before any is marked done.
  void CompleteAll(PostedReceive* const* receives, const std::uint32_t* bytes, const std::uint32_t* errors,
                   int count);

  // The posted receives with their buffers, oldest first: a ring that grows (doubling) when full
  // and never shrinks, so that a steady session posts without allocating, and a read sets up its
  // batch from a few adjacent cache lines rather than from one receive's record after another.
  class PostedList {
   public:
    bool Empty() const { return count_ == 0; }
    std::size_t Size() const { return count_; }
    struct Slot {
      PostedReceive* receive;
      iovec buffer;
    };
    const Slot& operator[](std::size_t i) const { return ring_[(first_ + i) & (ring_.size() - 1)]; }
    // Appends the receive and gives it its ticket; raises std::bad_alloc when the ring cannot grow.
    void PushBack(const Slot& slot);
    void PopFront(std::size_t n) {
      first_ = (first_ + n) & (ring_.size() - 1);
      count_ -= n;
      popped_ += n;
    }
    // The receive holding `ticket` is no longer on the list.
    bool Taken(std::uint64_t ticket) const { return ticket < popped_; }

   private:
    std::vector<Slot> ring_;  // a power of two long, or empty
    std::size_t first_ = 0;
    std::size_t count_ = 0;
    std::uint64_t popped_ = 0;  // receives taken off the list so far; the next ticket is popped_ + count_
  };

  const int socket_;
  // How long after a client's last wait the reader leaves the turn to the clients: while nobody
  // receives, datagrams wait in the socket's own buffer, which must not fill meanwhile.
  const Clock::duration lease_;
  std::mutex mutex_;
  std::condition_variable readerWake_;  // posts, the end of a lease, the shut-down
  std::condition_variable turnEnded_;   // for Shut, waiting out a client's turn
  PostedList posted_;
  bool turnTaken_ = false;
  std::uint32_t receiveTimeout_ = kInfinite;  // the socket's receive time-out; the turn's holder's
  Clock::time_point clientLease_{};  // the reader stays out of the turn until then
  bool readerWaitsForPosts_ = false;
  bool readerWaits_ = false;     // for posts, a client's turn or the lease
  bool clientOnEvents_ = false;  // a client waits on its events for the holder of the turn
  bool readerDraining_ = false;  // the reader's turn takes only what already waits
  // At high rates a client's wait is short and its thread has the routing to do: the reader then
  // receives everything, sleeping in the socket when it is empty, and clients wait on their
  // events. Entered when a client's read fills a whole batch, left when the reader's own reads
  // come below kReaderModeRate over a window. Changed under mutex_; read without it by clients
  // that look again.
  std::atomic<bool> readerMode_{false};
  Clock::time_point windowStart_{};
  std::uint64_t windowDatagrams_ = 0;
  bool shut_ = false;
  std::thread reader_;
};

}  // namespace tavro
