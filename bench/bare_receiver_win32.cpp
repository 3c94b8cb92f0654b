/*
 * Receives UDP datagrams on Windows one at a time through the interface the batching Linux loop
 * has, with the thread priority and the stamp clock beside it. Winsock must be started before a
 * receiver is constructed. Each Receive moves on by the datagram the last one got, zero or one, so
 * a larger ring is still walked slot by slot.
 */
#include <winsock2.h>
#include <windows.h>

#include <cstring>

#include "bare_receiver.h"

namespace tavrobench {

BareReceiver::BareReceiver(const tavro::Ipv4SocketAddress& device, std::size_t buffers)
    : ring_(buffers < kBatch ? kBatch : buffers) {
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  // Winsock takes this timeout as a DWORD in milliseconds, not as a timeval.
  DWORD timeout = 20;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(device.port);
  std::memcpy(&peer.sin_addr, device.address.data(), 4);
  connect(s, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
  socket_ = static_cast<std::uintptr_t>(s);
}

BareReceiver::~BareReceiver() { closesocket(static_cast<SOCKET>(socket_)); }

tavro::Ipv4SocketAddress BareReceiver::LocalAddress() const {
  sockaddr_in local{};
  int length = sizeof local;
  getsockname(static_cast<SOCKET>(socket_), reinterpret_cast<sockaddr*>(&local), &length);
  tavro::Ipv4SocketAddress a;
  std::memcpy(a.address.data(), &local.sin_addr, 4);
  a.port = ntohs(local.sin_port);
  return a;
}

unsigned BareReceiver::Receive() {
  first_ = (first_ + got_) % ring_.size();
  got_ = 0;
  int got = recv(static_cast<SOCKET>(socket_), reinterpret_cast<char*>(Buffer(first_)), sizeof(Slot::bytes), 0);
  if (got <= 0) return 0;
  lengths_[0] = static_cast<std::size_t>(got);
  got_ = 1;
  return 1;
}

ReceiverPriority::ReceiverPriority() : before_(GetThreadPriority(GetCurrentThread())) {
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
}

// Acts on the current thread, so the object must be destroyed on the thread that made it.
ReceiverPriority::~ReceiverPriority() { SetThreadPriority(GetCurrentThread(), before_); }

std::uint64_t StampClockNanoseconds() {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  const unsigned long long f = static_cast<unsigned long long>(frequency.QuadPart);
  const unsigned long long c = static_cast<unsigned long long>(count.QuadPart);
  // Whole seconds and the remainder are converted apart, because count times 1000000000 would
  // overflow 64 bits after about half an hour at 10 MHz. At that frequency a count of 25000001
  // gives 2000000000 + 500000100 ns.
  return c / f * 1000000000ull + c % f * 1000000000ull / f;
}

}  // namespace tavrobench
