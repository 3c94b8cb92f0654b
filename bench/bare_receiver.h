#pragma once
// The machine's limit for the data path benchmark: a bare receive loop on a plain UDP socket set
// up as the component's data socket is (connected to the device's data address; on Linux the
// same 4 MB receive buffer). Linux: recvmmsg in batches of 64, blocking until at least one
// datagram is there. Windows: one blocking recv per datagram.
#include <cstddef>
#include <cstdint>

#include "foundation/socket_address.h"

namespace tavrobench {

class BareReceiver {
 public:
  static constexpr unsigned kBatch = 64;

  explicit BareReceiver(const tavro::Ipv4SocketAddress& device);
  ~BareReceiver();
  BareReceiver(const BareReceiver&) = delete;
  BareReceiver& operator=(const BareReceiver&) = delete;

  // The local address the device's datagrams come to.
  tavro::Ipv4SocketAddress LocalAddress() const;

  // Blocks up to about 20 ms for datagrams; returns how many came (0 when none), their bytes
  // being Datagram(i) and Length(i).
  unsigned Receive();
  const std::uint8_t* Datagram(unsigned i) const { return buffers_[i]; }
  std::size_t Length(unsigned i) const { return lengths_[i]; }

 private:
  std::uintptr_t socket_;
  std::uint8_t buffers_[kBatch][1500];
  std::size_t lengths_[kBatch] = {};
};

// While it exists, the calling thread runs at the priority the component gives its receiving
// threads (the network thread and, on Linux, the socket's reader, two nice steps up; on Windows
// THREAD_PRIORITY_HIGHEST). The benchmark's receiving thread has it in both receivers (the bare
// loop, and the client thread that waits and fetches from the core), so that they meet a busy
// machine alike.
class ReceiverPriority {
 public:
  ReceiverPriority();
  ~ReceiverPriority();
  ReceiverPriority(const ReceiverPriority&) = delete;
  ReceiverPriority& operator=(const ReceiverPriority&) = delete;

 private:
  int before_;
};

// Nanoseconds of the clock the stand-in sender stamps datagrams with (CLOCK_MONOTONIC_RAW; under
// Wine the performance counter runs on it).
std::uint64_t StampClockNanoseconds();

}  // namespace tavrobench
