#pragma once
// Answers of a simulated device to discovery probes (the byte 0x04 on its UDP port): "TAVRO",
// NUL and the serial, at once or, with a delay, later; from the device port or from another one.
//
// Thread safety: every public member may be called from any thread. mutex_ guards the settings,
// the delayed answers and the probe counters (every member below it); the event log's lock is
// taken inside it.
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim/device_state.h"
#include "sim/event_log.h"
#include "sim/posix_socket.h"
#include "sim/simulator_config.h"

namespace tavrosim {

class DiscoveryResponder {
 public:
  // Answers from `udpSocket` (not owned) or from a socket of its own on `address`, bound here
  // (std::system_error when it cannot be).
  DiscoveryResponder(int udpSocket, const std::string& address, DiscoveryConfig discovery, EventLog& log);
  DiscoveryResponder(const DiscoveryResponder&) = delete;
  DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

  // A probe from `from`, answered with `serial`.
  void Probe(const sockaddr_in& from, std::uint16_t serial);
  // Sends the delayed answers that are due, with `serial`; returns the time until the next one
  // is due (negative: none is waiting).
  std::chrono::milliseconds AnswerDue(std::uint16_t serial);

  DiscoveryConfig Discovery() const;
  void SetDiscovery(DiscoveryConfig discovery);

  // The start configuration's settings again; no delayed answers, counters zero.
  void Reset();
  void KeepAsStartConfiguration();
  // Fills the probe counters of `state`.
  void ReportTo(DeviceState& state) const;

 private:
  struct PendingAnswer {
    std::chrono::steady_clock::time_point due;
    sockaddr_in to;
  };

  // With mutex_ held.
  void Answer(const sockaddr_in& to, std::uint16_t serial);

  const int udpSocket_;
  const FileDescriptor otherPortSocket_;  // answers "from another port"
  EventLog& log_;

  mutable std::mutex mutex_;
  DiscoveryConfig start_;
  DiscoveryConfig discovery_;
  std::vector<PendingAnswer> pending_;
  std::uint64_t probesReceived_ = 0;
  std::uint64_t probesAnswered_ = 0;
};

}  // namespace tavrosim
