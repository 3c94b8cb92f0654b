#pragma once
// The machine's limit for the data path benchmark: a bare receive loop on a plain UDP socket set
// up as the component's data socket is (connected to the device's data port; on Linux the same
// 4 MB receive buffer), counting datagrams and sequence gaps per stream. Linux: recvmmsg in
// batches of 64. Windows: one blocking recv per datagram.
#include <cstdint>
#include <vector>

#include "foundation/socket_address.h"
#include "foundation/tick_count.h"

namespace tavrobench {

struct ReceiveCount {
  std::uint64_t datagrams = 0;
  std::uint64_t gaps = 0;  // datagrams that did not follow their stream's previous one
  double first = 0;        // seconds (TickCount) of the first and last datagram counted
  double last = 0;
};

class BareReceiver {
 public:
  explicit BareReceiver(const tavro::Ipv4SocketAddress& device);
  ~BareReceiver();
  BareReceiver(const BareReceiver&) = delete;
  BareReceiver& operator=(const BareReceiver&) = delete;

  void Send(std::uint8_t byte);
  // Receives for `seconds`; the first `warmUp` seconds are not counted. With `untilQuiet`, ends
  // once datagrams have come and then none for 200 ms.
  ReceiveCount Run(double warmUp, double seconds, bool untilQuiet = false);

 private:
  std::uintptr_t socket_;
  std::vector<std::int32_t> expected_;  // per stream identifier, -1 while unknown
};

// CPU seconds the process has used so far, all threads.
double ProcessCpuSeconds();

// Checks one datagram's sequence against its stream's; counts a gap.
inline void CountSequence(const std::uint8_t* d, std::size_t length, std::vector<std::int32_t>& expected,
                          ReceiveCount& count, bool counting) {
  if (length < 12) return;
  const std::uint32_t stream = static_cast<std::uint32_t>(d[8]) << 24 | d[9] << 16 | d[10] << 8 | d[11];
  const std::int32_t sequence = d[2] << 8 | d[3];
  if (stream >= expected.size()) return;
  if (counting) {
    const double now = tavro::TickCount() / 1000.0;
    if (count.datagrams == 0) count.first = now;
    count.last = now;
    ++count.datagrams;
    if (expected[stream] >= 0 && expected[stream] != sequence) ++count.gaps;
  }
  expected[stream] = (sequence + 1) & 0xFFFF;
}

}  // namespace tavrobench
