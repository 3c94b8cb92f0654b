#include "sim/simulator.h"

#include <sys/socket.h>

#include <cstdio>

namespace tavrosim {

namespace {

constexpr std::uint8_t kStartHeadstage = 0x03;
constexpr std::uint8_t kStartPanelAnalog = 0x01;
constexpr std::uint8_t kStartPanelDigital = 0x05;
constexpr std::uint8_t kProbe = 0x04;

}  // namespace

Simulator::Simulator(SimulatorConfig config)
    : config_(std::move(config)),
      controlListener_(OpenTcpListener(config_.address, config_.port)),
      udpSocket_(OpenUdpSocket(config_.address, config_.port)),
      streams_(udpSocket_.Get(), config_.data, log_),
      discovery_(udpSocket_.Get(), config_.address, config_.discovery, log_),
      control_(controlListener_.Get(), config_, streams_, log_, stop_) {
  datagramThread_ = std::thread([this] { ServeDatagrams(); });
}

Simulator::~Simulator() {
  // The control thread and the datagram thread wake on the signal; the streaming thread ends
  // with the stream generator.
  stop_.Raise();
  if (datagramThread_.joinable()) datagramThread_.join();
}

void Simulator::Reset() {
  control_.Reset();
  streams_.Reset();
  discovery_.Reset();
  otherDatagrams_ = 0;
}

void Simulator::KeepAsStartConfiguration() {
  control_.KeepAsStartConfiguration();
  streams_.KeepAsStartConfiguration();
  discovery_.KeepAsStartConfiguration();
}

DeviceState Simulator::State() const {
  DeviceState state;
  control_.ReportTo(state);
  streams_.ReportTo(state);
  discovery_.ReportTo(state);
  state.otherDatagramsReceived = otherDatagrams_;
  return state;
}

// The UDP port: start bytes and probes, and the delayed discovery answers when they are due.
void Simulator::ServeDatagrams() {
  std::vector<std::uint8_t> buffer(65536);
  for (;;) {
    const std::chrono::milliseconds timeout = discovery_.AnswerDue(control_.Serial());
    // Waits for a datagram or the next delayed answer's time. During a blast the thread does not
    // wait on the socket itself but looks every 2 ms: a waiter on the socket would make the
    // kernel take the socket's wait-queue lock for every datagram the blast sends.
    if (streams_.Blasting()) {
      std::chrono::milliseconds nap(2);
      if (timeout.count() >= 0 && timeout < nap) nap = timeout;
      if (WaitReadable(stop_.Fd(), stop_, nap) == WaitResult::Woken) return;
    } else {
      WaitResult ready = WaitReadable(udpSocket_.Get(), stop_, timeout);
      if (ready == WaitResult::Woken) return;
      if (ready == WaitResult::TimedOut) continue;
    }
    for (;;) {
      sockaddr_in from{};
      socklen_t fromLength = sizeof from;
      ssize_t got = recvfrom(udpSocket_.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (got < 0) break;
      HandleDatagram(buffer.data(), static_cast<std::size_t>(got), from);
    }
  }
}

void Simulator::HandleDatagram(const std::uint8_t* data, std::size_t length, const sockaddr_in& from) {
  if (length == 1 && data[0] == kProbe) {
    discovery_.Probe(from, control_.Serial());
    return;
  }
  std::optional<StreamKind> kind;
  if (length == 1 && data[0] == kStartHeadstage) kind = StreamKind::Headstage;
  if (length == 1 && data[0] == kStartPanelAnalog) kind = StreamKind::PanelAnalog;
  if (length == 1 && data[0] == kStartPanelDigital) kind = StreamKind::PanelDigital;
  if (!kind) {
    ++otherDatagrams_;
    std::fprintf(stderr, "tavro-sim %s: refused a datagram of %zu bytes from %s\n", config_.address.c_str(), length,
                 FormatEndpoint(from).c_str());
    return;
  }
  control_.StartByte(*kind, from);
}

}  // namespace tavrosim
