#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <cstring>

#include "bare_receiver.h"

namespace tavrobench {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

BareReceiver::BareReceiver(const tavro::Ipv4SocketAddress& device) : expected_(6438, -1) {
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  DWORD timeout = 100;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(device.port);
  std::memcpy(&peer.sin_addr, device.address.data(), 4);
  connect(s, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
  socket_ = static_cast<std::uintptr_t>(s);
}

BareReceiver::~BareReceiver() { closesocket(static_cast<SOCKET>(socket_)); }

void BareReceiver::Send(std::uint8_t byte) { send(static_cast<SOCKET>(socket_), reinterpret_cast<const char*>(&byte), 1, 0); }

ReceiveCount BareReceiver::Run(double warmUp, double seconds, bool untilQuiet) {
  static char buffer[1500];
  ReceiveCount count;
  const Clock::time_point start = Clock::now();
  const Clock::time_point counted = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(warmUp));
  const Clock::time_point end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(warmUp + seconds));
  for (Clock::time_point now = start; now < end; now = Clock::now()) {
    if (untilQuiet && count.datagrams > 0 && tavro::TickCount() / 1000.0 - count.last > 0.2) break;
    int got = recv(static_cast<SOCKET>(socket_), buffer, sizeof buffer, 0);
    if (got > 0) CountSequence(reinterpret_cast<std::uint8_t*>(buffer), static_cast<std::size_t>(got), expected_, count, now >= counted);
  }
  return count;
}

double ProcessCpuSeconds() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  auto seconds = [](const FILETIME& t) {
    return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
  };
  return seconds(kernel) + seconds(user);
}

}  // namespace tavrobench
