#pragma once
// POSIX side of the overlapped receive: the receive engine of one WASocket. Linux has no
// overlapped datagram receives, so each data socket that receives gets one reader thread. Posted
// operations wait in one list in the order they were posted; the reader takes the front ones,
// fills them with one recvmmsg call (as many datagrams as are waiting, at least one) and completes
// them in order, each signalling its own event. Closing the socket wakes the reader, joins it and
// completes every receive still posted with ECANCELED.
#include <sys/socket.h>

#include <atomic>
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
  explicit ReceiveEngine(int socket) : socket_(socket) {}
  ~ReceiveEngine() { Shut(); }

  // Resets the receive's event and appends it to the posted list; starts the reader on first use.
  // A receive is posted again only after its completion has marked it done, the last thing the
  // reader does with it, so a completion can never signal the event after a later start has
  // reset it. Raises LastError "WSARecv" when the socket is closed or the reader cannot be started.
  void Post(PostedReceive& receive);
  // Wakes and joins the reader, then completes every posted receive with ECANCELED. Idempotent.
  void Shut() noexcept;

 private:
  static constexpr int kBatch = 32;

  void Read() noexcept;
  // Signals a receive taken off the posted list, then marks it done.
  void Complete(PostedReceive& receive, std::uint32_t bytes, std::uint32_t error);

  const int socket_;
  std::mutex mutex_;
  std::condition_variable posted_;
  PostedReceive* head_ = nullptr;
  PostedReceive* tail_ = nullptr;
  bool readerIdle_ = false;
  bool shut_ = false;
  std::thread reader_;
};

}  // namespace tavro
