#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "bare_receiver.h"

namespace tavrobench {

namespace {
constexpr unsigned kBatch = 64;
using Clock = std::chrono::steady_clock;
}  // namespace

BareReceiver::BareReceiver(const tavro::Ipv4SocketAddress& device) : expected_(6438, -1) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  int size = 4 * 1024 * 1024;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  timeval timeout{0, 100000};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(device.port);
  std::memcpy(&peer.sin_addr, device.address.data(), 4);
  connect(s, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
  socket_ = static_cast<std::uintptr_t>(s);
}

BareReceiver::~BareReceiver() { close(static_cast<int>(socket_)); }

void BareReceiver::Send(std::uint8_t byte) { send(static_cast<int>(socket_), &byte, 1, 0); }

ReceiveCount BareReceiver::Run(double warmUp, double seconds, bool untilQuiet) {
  static std::uint8_t buffers[kBatch][1500];
  mmsghdr messages[kBatch];
  iovec vectors[kBatch];
  ReceiveCount count;
  const Clock::time_point start = Clock::now();
  const Clock::time_point counted = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(warmUp));
  const Clock::time_point end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(warmUp + seconds));
  for (Clock::time_point now = start; now < end; now = Clock::now()) {
    for (unsigned i = 0; i < kBatch; ++i) {
      vectors[i] = iovec{buffers[i], sizeof buffers[i]};
      messages[i] = mmsghdr{};
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    if (untilQuiet && count.datagrams > 0 && tavro::TickCount() / 1000.0 - count.last > 0.2) break;
    int got = recvmmsg(static_cast<int>(socket_), messages, kBatch, MSG_WAITFORONE, nullptr);
    for (int i = 0; i < got; ++i) CountSequence(buffers[i], messages[i].msg_len, expected_, count, now >= counted);
  }
  return count;
}

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace tavrobench
