/*
 * Receives one plan on the calling thread while BackgroundSend transmits it from another, then
 * joins the sender and compares its count with what arrived. Sequence numbers are checked per
 * stream, so interleaved streams do not disturb one another.
 */
#include "bare_loop_run.h"

#include <chrono>
#include <cstdint>

#include "background_send.h"
#include "bare_receiver.h"
#include "cpu_pinning.h"

namespace tavrobench {

Outcome BareLoopRun(const tavro::Ipv4SocketAddress& device, unsigned senderThreads, const std::vector<int>& senderCpus,
                    const SendPlan& plan) {
  using Clock = std::chrono::steady_clock;
  Outcome run;
  BareReceiver socket(device);
  ReceiverPriority priority;
  BackgroundSend send(device, senderThreads, senderCpus, socket.LocalAddress(), plan);
  // -1 marks a stream not seen yet, whose first datagram sets the sequence without counting a gap.
  std::vector<std::int32_t> expected(6438, -1);
  std::uint64_t gaps = 0;
  Clock::time_point last = Clock::now();
  const double cpuStart = ThreadCpuSeconds();
  while (run.received < plan.count && Clock::now() - last < std::chrono::milliseconds(500)) {
    const unsigned got = socket.Receive();
    if (got) last = Clock::now();
    for (unsigned i = 0; i < got; ++i) {
      const std::uint8_t* d = socket.Datagram(i);
      const std::uint32_t stream = static_cast<std::uint32_t>(d[10]) << 8 | d[11];
      const std::int32_t sequence = d[2] << 8 | d[3];
      if (stream >= expected.size()) continue;
      ++run.received;
      if (expected[stream] >= 0 && expected[stream] != sequence) ++gaps;
      // The mask wraps 65535 to 0. Continuing from what arrived makes a jump from 5 to 9 one gap,
      // though four datagrams are missing.
      expected[stream] = (sequence + 1) & 0xFFFF;
    }
  }
  run.cpuSeconds = ThreadCpuSeconds() - cpuStart;
  run.sent = send.Finish();
  run.zeroLoss = run.received == run.sent.sent && gaps == 0;
  if (!run.zeroLoss) {
    run.note = std::to_string(run.sent.sent - run.received) + " missing, " + std::to_string(gaps) + " gaps";
  }
  return run;
}

}  // namespace tavrobench
