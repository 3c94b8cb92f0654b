/*
 * Answers discovery probes over UDP, at once or after a configured delay. Probe either answers
 * directly or queues the sender with a due time; queued answers go out when AnswerDue is called,
 * so it has to be called again after the wait it returns. One mutex guards the settings, the queue
 * and the counters.
 */
#include "sim/discovery_responder.h"

#include <sys/socket.h>

#include <cstdio>

namespace tavrosim {

DiscoveryResponder::DiscoveryResponder(int udpSocket, const std::string& address, DiscoveryConfig discovery,
                                       EventLog& log)
    : udpSocket_(udpSocket),
      otherPortSocket_(OpenUdpSocket(address, 0)),
      log_(log),
      start_(discovery),
      discovery_(discovery) {}

void DiscoveryResponder::Probe(const sockaddr_in& from, std::uint16_t serial) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++probesReceived_;
  log_.Write({{"event", "probe"}, {"from", FormatEndpoint(from)}});
  // A silent device still counts and logs the probe, but queues nothing.
  if (discovery_.silent) return;
  if (discovery_.delay.count() > 0) {
    pending_.push_back({std::chrono::steady_clock::now() + discovery_.delay, from});
  } else {
    Answer(from, serial);
  }
}

// Sends the answers now due and returns the milliseconds until the next one, or -1 when none is
// waiting.
std::chrono::milliseconds DiscoveryResponder::AnswerDue(std::uint16_t serial) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::chrono::milliseconds next(-1);
  auto now = std::chrono::steady_clock::now();
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->due <= now) {
      Answer(it->to, serial);
      it = pending_.erase(it);
    } else {
      // The cast drops fractions, so 1 ms is added: 2.7 ms left gives 3, and a caller waiting that
      // long does not wake too early.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(it->due - now) + std::chrono::milliseconds(1);
      if (next.count() < 0 || left < next) next = left;
      ++it;
    }
  }
  return next;
}

// Called with mutex_ held, so it must not lock it. A delayed answer takes the settings and serial
// of the moment it is sent.
void DiscoveryResponder::Answer(const sockaddr_in& to, std::uint16_t serial) {
  std::vector<std::uint8_t> answer = {'T', 'A', 'V', 'R', 'O', 0, static_cast<std::uint8_t>(serial & 0xFF),
                                      static_cast<std::uint8_t>(serial >> 8)};
  // Pads the 8 bytes with zeros, or cuts them, to the configured size.
  answer.resize(discovery_.answerSize, 0);
  int fd = discovery_.fromOtherPort ? otherPortSocket_.Get() : udpSocket_;
  if (sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) >= 0) {
    ++probesAnswered_;
  } else {
    std::perror("tavro-sim: discovery answer");
  }
}

DiscoveryConfig DiscoveryResponder::Discovery() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return discovery_;
}

void DiscoveryResponder::SetDiscovery(DiscoveryConfig discovery) {
  std::lock_guard<std::mutex> lock(mutex_);
  discovery_ = discovery;
}

void DiscoveryResponder::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  discovery_ = start_;
  // Otherwise probes from before the reset would still be answered and counted after it.
  pending_.clear();
  probesReceived_ = 0;
  probesAnswered_ = 0;
}

void DiscoveryResponder::KeepAsStartConfiguration() {
  std::lock_guard<std::mutex> lock(mutex_);
  start_ = discovery_;
}

void DiscoveryResponder::ReportTo(DeviceState& state) const {
  std::lock_guard<std::mutex> lock(mutex_);
  state.probesReceived = probesReceived_;
  state.probesAnswered = probesAnswered_;
}

}  // namespace tavrosim
