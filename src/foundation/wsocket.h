#pragma once
// A plain blocking socket: the TCP control connection of a session and the UDP socket of a
// discovery. Owns one socket handle, closed by Close() or else by the destructor. Every failed
// call raises LastError with the socket library's last error and the name of the failed function.
// The calls with a time-out return whether they finished in time; the socket stays blocking.
#include <cstddef>
#include <cstdint>

#include "foundation/native_socket.h"
#include "foundation/socket_address.h"

namespace tavro {

class WSocket {
 public:
  enum class Kind { StreamTcp, DatagramUdp };

  // Raises LastError "socket".
  explicit WSocket(Kind kind);
  ~WSocket();
  WSocket(const WSocket&) = delete;
  WSocket& operator=(const WSocket&) = delete;

  NativeSocket Handle() const { return socket_; }

  // Raises LastError "connect".
  void Connect(const Ipv4SocketAddress& peer);
  // Connects within `milliseconds`: true once connected, false when the peer has not answered by
  // then (the connection attempt is then given up only by closing the socket). A refusal or any
  // other failure raises LastError "connect".
  bool Connect(const Ipv4SocketAddress& peer, std::uint32_t milliseconds);
  // Starts listening for connections with a backlog of `backlog`. Raises LastError "listen".
  void Listen(int backlog);
  // Binds the socket to a local address (port 0: any free port). Raises LastError "bind".
  void Bind(const Ipv4SocketAddress& local);
  // The address the socket is bound to. Raises LastError "getsockname".
  Ipv4SocketAddress LocalAddress() const;
  // One send call; returns the bytes sent. Raises LastError "send".
  std::size_t Send(const void* data, std::size_t length);
  // One receive call; returns the bytes read, 0 when the peer closed the connection.
  // Raises LastError "recv".
  std::size_t Receive(void* buffer, std::size_t capacity);
  // Waits up to `milliseconds` until a receive would not block: data has arrived, the peer has
  // closed the connection or the connection failed. False when the time ran out first. Raises
  // LastError "select" (POSIX: "poll").
  bool WaitReadable(std::uint32_t milliseconds);
  // Closes the socket now; the destructor then closes nothing. Nothing may be called on it after.
  void Close() noexcept;

  // Allows sending to a broadcast address. Raises LastError without a function name.
  void EnableBroadcast();
  // Raises LastError "sendto".
  void SendTo(const void* data, std::size_t length, const Ipv4SocketAddress& to);
  // True when a datagram is waiting (a select with a zero time-out; POSIX: a poll, which takes
  // descriptors of any number). Raises LastError "select".
  bool ReadableNow();
  // Reads one datagram. A datagram longer than capacity raises LastError "recvfrom" with the
  // platform's message-too-long error, as does any other failure. `fromIpv4` tells whether the
  // sender's address is IPv4; only then is `from` filled.
  std::size_t ReceiveFrom(void* buffer, std::size_t capacity, Ipv4SocketAddress& from, bool& fromIpv4);

 private:
  NativeSocket socket_;
};

}  // namespace tavro
