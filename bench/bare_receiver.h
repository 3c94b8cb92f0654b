#pragma once
// The machine's limit for the data path benchmark: a bare receive loop on a plain UDP socket set
// up as the component's data socket is (connected to the device's data address; on Linux the
// same 4 MB receive buffer). Linux: recvmmsg in batches of 64, blocking until at least one
// datagram is there. Windows: one blocking recv per datagram.
//
// The loop receives into a ring of buffers, each on cache lines of its own: by default one batch
// of them, which stay in the receiving CPU's cache, or as many as the component's session keeps
// in flight, so that each buffer is filled again only after all the others, as the component's
// are, and the copy into it meets memory that has left the cache.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/socket_address.h"

namespace tavrobench {

class BareReceiver {
 public:
  static constexpr unsigned kBatch = 64;

  explicit BareReceiver(const tavro::Ipv4SocketAddress& device, std::size_t buffers = kBatch);
  ~BareReceiver();
  BareReceiver(const BareReceiver&) = delete;
  BareReceiver& operator=(const BareReceiver&) = delete;

  // The local address the device's datagrams come to.
  tavro::Ipv4SocketAddress LocalAddress() const;

  // Blocks up to about 20 ms for datagrams; returns how many came (0 when none), their bytes
  // being Datagram(i) and Length(i).
  unsigned Receive();
  const std::uint8_t* Datagram(unsigned i) const { return Buffer(first_ + i); }
  std::size_t Length(unsigned i) const { return lengths_[i]; }

 private:
  struct alignas(64) Slot {
    std::uint8_t bytes[1500];
  };
  std::uint8_t* Buffer(std::size_t i) { return ring_[i % ring_.size()].bytes; }
  const std::uint8_t* Buffer(std::size_t i) const { return ring_[i % ring_.size()].bytes; }

  std::uintptr_t socket_;
  std::vector<Slot> ring_;
  std::size_t first_ = 0;  // the ring's slot of the last receive's first datagram
  std::size_t got_ = 0;    // the last receive's datagrams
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
