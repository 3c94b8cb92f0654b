/*
 * Receives UDP datagrams on Linux in batches into a ring of slots, and raises the calling thread's
 * priority for the life of an object. The constructor connects the socket to the device; after
 * that each Receive steps past the slots the last one filled and asks for up to one batch more.
 * Datagram and Length describe the latest batch, so the caller reads them before calling Receive
 * again.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "bare_receiver.h"

namespace tavrobench {

// The ring holds at least kBatch slots, so the slots offered in one batch are all distinct.
BareReceiver::BareReceiver(const tavro::Ipv4SocketAddress& device, std::size_t buffers)
    : ring_(buffers < kBatch ? kBatch : buffers) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  int size = 4 * 1024 * 1024;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  timeval timeout{0, 20000};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(device.port);
  std::memcpy(&peer.sin_addr, device.address.data(), 4);
  // Once connected, the kernel delivers just this peer's datagrams and has chosen the local
  // address that LocalAddress reads back.
  connect(s, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
  socket_ = static_cast<std::uintptr_t>(s);
}

BareReceiver::~BareReceiver() { close(static_cast<int>(socket_)); }

tavro::Ipv4SocketAddress BareReceiver::LocalAddress() const {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  getsockname(static_cast<int>(socket_), reinterpret_cast<sockaddr*>(&local), &length);
  tavro::Ipv4SocketAddress a;
  std::memcpy(a.address.data(), &local.sin_addr, 4);
  a.port = ntohs(local.sin_port);
  return a;
}

unsigned BareReceiver::Receive() {
  // The datagrams of the last receive were read; this one fills the slots after them.
  first_ = (first_ + got_) % ring_.size();
  // Cleared before the wait, so that a receive that brings nothing leaves first_ in place next
  // time. In a ring of 6000, first_ 5990 and got_ 20 give 10.
  got_ = 0;
  mmsghdr messages[kBatch];
  iovec vectors[kBatch];
  for (unsigned i = 0; i < kBatch; ++i) {
    vectors[i] = iovec{Buffer(first_ + i), sizeof(Slot::bytes)};
    messages[i] = mmsghdr{};
    messages[i].msg_hdr.msg_iov = &vectors[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  // MSG_WAITFORONE blocks for the first datagram alone, then takes what is already queued; the
  // socket's 20 ms receive timeout bounds that wait.
  int got = recvmmsg(static_cast<int>(socket_), messages, kBatch, MSG_WAITFORONE, nullptr);
  if (got <= 0) return 0;
  for (int i = 0; i < got; ++i) lengths_[i] = messages[i].msg_len;
  got_ = static_cast<std::size_t>(got);
  return static_cast<unsigned>(got);
}

namespace {
id_t ThisThread() { return static_cast<id_t>(syscall(SYS_gettid)); }
}  // namespace

// Linux keeps nice values per thread, hence the thread id. A lower value means a higher priority:
// 0 becomes -2. If the system refuses, the thread stays at its old value.
ReceiverPriority::ReceiverPriority() : before_(getpriority(PRIO_PROCESS, ThisThread())) {
  (void)setpriority(PRIO_PROCESS, ThisThread(), before_ - 2);
}

ReceiverPriority::~ReceiverPriority() { (void)setpriority(PRIO_PROCESS, ThisThread(), before_); }

std::uint64_t StampClockNanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC_RAW, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_nsec);
}

}  // namespace tavrobench
