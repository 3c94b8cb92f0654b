#pragma once
// What a benchmark asks of the stand-in device sender, and what the sender reports back: shared
// by the sender itself (standin_sender.h, Linux) and by its remote control
// (standin_sender_control.h, for programs that run the sender as a process of its own, such as
// the Windows build under Wine or a Python benchmark).
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/socket_address.h"

namespace tavrobench {

struct SendPlan {
  std::vector<std::uint32_t> streams;  // stream identifiers, at least one
  std::uint32_t datagramBytes = 1500;  // header included: 14 to 1500
  double rate = 0;                     // datagrams per second in all; 0: as fast as possible
  double seconds = 2;                  // how long to send ...
  std::uint64_t count = 0;             // ... or, when not 0, how many datagrams in all (no time limit)
  // The first 8 payload bytes carry the moment of sending: CLOCK_MONOTONIC_RAW in nanoseconds,
  // little-endian. Receivers measure their wake-up latency with it; under Wine the performance
  // counter runs on the same clock.
  bool stamp = false;
  // Datagrams handed to the system in one segmented send (UDP_SEGMENT; at most 64 and 64 KB):
  // each still arrives as a datagram of its own, for a fraction of the sender's CPU time. 1: one
  // send each.
  unsigned segments = 1;
};

struct SendReport {
  double rate = 0;            // the plan's rate (0: as fast as possible)
  std::uint64_t sent = 0;     // datagrams the system took
  std::uint64_t refused = 0;  // sends the system refused (for example the receiver's port was closed)
  double seconds = 0;         // from the first send to the end of the last
  double cpuSeconds = 0;      // CPU time of the sending threads
  // Paced plans: the longest any sending thread was behind its schedule. Streams of different
  // threads were up to this far apart, where a device keeps its streams together.
  double lagSeconds = 0;

  double Offered() const { return seconds > 0 ? static_cast<double>(sent) / seconds : 0; }
  // The sender sent what the plan asked for, at (within 1 % of) its rate, with nothing refused.
  bool KeptUp() const { return refused == 0 && (rate == 0 || Offered() >= 0.99 * rate); }
  double CpuPerDatagramMicroseconds() const { return sent ? cpuSeconds * 1e6 / static_cast<double>(sent) : 0; }
};

// Streams first, first + 1, ... (count of them).
std::vector<std::uint32_t> StreamRange(std::uint32_t first, std::uint32_t count);

// The one-line text forms the remote control exchanges, "key=value" words:
//   plan:   rate=R seconds=S count=N bytes=B stamp=0|1 segments=N streams=320-383,6400
//   report: sent=N refused=N seconds=S cpu=S rate=R lag=S
// Parsing raises std::invalid_argument for a malformed or missing word; segments= may be left out
// (one datagram per send).
std::string PlanText(const SendPlan& plan);
SendPlan ParsePlan(const std::string& text);
std::string ReportText(const SendReport& report);
SendReport ParseReport(const std::string& text);

// "a.b.c.d:port"; raises std::invalid_argument for anything else.
tavro::Ipv4SocketAddress ParseEndpoint(const std::string& text);
std::string EndpointText(const tavro::Ipv4SocketAddress& address);

}  // namespace tavrobench
