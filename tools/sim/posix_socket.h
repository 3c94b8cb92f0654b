#pragma once
// Small POSIX socket helpers of the simulator: an owned file descriptor, a wake-up signal that
// lets a blocked server thread notice a stop, and the binds the device needs.
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace tavrosim {

// Owns one file descriptor; closes it on destruction.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset();

 private:
  int fd_ = -1;
};

// An eventfd that stays readable once raised: every server thread polls it next to its socket.
class WakeSignal {
 public:
  WakeSignal();
  void Raise();
  int Fd() const { return fd_.Get(); }

 private:
  FileDescriptor fd_;
};

enum class WaitResult { Readable, Woken, TimedOut };

// Waits until `fd` is readable, `wake` is raised or the time-out passes (negative: no time-out).
WaitResult WaitReadable(int fd, const WakeSignal& wake, std::chrono::milliseconds timeout);

// Parses a dotted IPv4 address; throws std::invalid_argument when it is not one.
in_addr ParseIpv4(const std::string& text);
std::string FormatEndpoint(const sockaddr_in& address);
sockaddr_in MakeEndpoint(const std::string& address, std::uint16_t port);

// Both throw std::system_error naming the address when the socket cannot be bound.
FileDescriptor OpenTcpListener(const std::string& address, std::uint16_t port);
FileDescriptor OpenUdpSocket(const std::string& address, std::uint16_t port);

// Sends all bytes (a stream socket); false when the peer is gone.
bool SendAll(int fd, const std::uint8_t* data, std::size_t length);

}  // namespace tavrosim
