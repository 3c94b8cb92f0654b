#pragma once
// The session's TCP control connection, and the bound on every wait for the device on it.
//
// Connecting and every exchange finish within kControlAnswerMilliseconds: a device that does not
// accept the connection, or does not answer a request (or answers only part of it) by then, is
// given up with a MessageError that says so. After a time-out, a reply cut short by the device's
// close, or a failed send or receive, the connection is out of step with the device: a late reply
// would be read as the answer to the next request. The connection is then closed, and every later
// send fails at once with kClosedAfterFailure, which tells the caller to open the device again.
// Closing never waits for the device.
//
// Thread safety: none of its own; the session's callers hold the session lock around exchanges.
#include <cstddef>
#include <cstdint>

#include "foundation/deadline.h"
#include "foundation/exceptions.h"
#include "foundation/socket_address.h"
#include "foundation/wsocket.h"

namespace tavro {

// Generous for a device on the local network, which answers within milliseconds.
constexpr std::uint32_t kControlAnswerMilliseconds = 3000;

inline constexpr const char* kConnectNotAnswered =
    "Tavro did not answer the TCP connection request within 3 seconds";
inline constexpr const char* kReplyNotAnswered =
    "Tavro did not answer within 3 seconds; the TCP connection to it was closed";
inline constexpr const char* kConnectionClosedByDevice = "TCP connection was closed unexpectedly by Tavro";
inline constexpr const char* kClosedAfterFailure =
    "The TCP connection to Tavro was closed after an earlier failure; please open the device again";

// The device took the request and sent no whole reply within the bound (kReplyNotAnswered):
// typed, so that a caller opening the device can say what that usually means.
class ReplyNotAnswered : public MessageError {
 public:
  ReplyNotAnswered() : MessageError(kReplyNotAnswered) {}
};

class ControlConnection {
 public:
  // Creates the stream socket. Raises LastError "socket".
  ControlConnection() : socket_(WSocket::Kind::StreamTcp) {}

  // Raises LastError "connect" for a refusal or an unreachable device, MessageError
  // kConnectNotAnswered when the device has not answered within the bound.
  void Connect(const Ipv4SocketAddress& device);

  // The time one exchange may take, from now.
  static Deadline ExchangeDeadline() { return Deadline(kControlAnswerMilliseconds); }

  // Sends the whole request. Raises kClosedAfterFailure once the connection is out of step, and
  // LastError "send" (taking it out of step).
  void Send(const std::uint8_t* request, std::size_t length);
  // One read of at most `capacity` bytes, waiting no longer than `deadline`; returns the count,
  // never 0. Raises, taking the connection out of step: kReplyNotAnswered when the deadline
  // passes, kConnectionClosedByDevice when the device closed the connection, LastError "recv".
  std::size_t Receive(std::uint8_t* into, std::size_t capacity, const Deadline& deadline);

 private:
  // Closes the socket and remembers that the connection is gone for good.
  void GiveUp() noexcept;
  [[noreturn]] void GiveUpWith(const char* message);

  WSocket socket_;
  bool outOfStep_ = false;
};

}  // namespace tavro
