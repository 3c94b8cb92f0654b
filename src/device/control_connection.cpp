#include "device/control_connection.h"

#include "foundation/exceptions.h"

namespace tavro {

void ControlConnection::Connect(const Ipv4SocketAddress& device) {
  if (!socket_.Connect(device, kControlAnswerMilliseconds)) throw MessageError(kConnectNotAnswered);
}

void ControlConnection::GiveUp() noexcept {
  socket_.Close();
  outOfStep_ = true;
}

void ControlConnection::GiveUpWith(const char* message) {
  GiveUp();
  throw MessageError(message);
}

void ControlConnection::Send(const std::uint8_t* request, std::size_t length) {
  if (outOfStep_) throw MessageError(kClosedAfterFailure);
  try {
    // A blocking stream socket takes a request in one call; the loop only covers a send cut
    // short, which would otherwise leave the device waiting for the rest.
    std::size_t sent = 0;
    do {
      sent += socket_.Send(request + sent, length - sent);
    } while (sent < length);
  } catch (const LastError&) {
    GiveUp();
    throw;
  }
}

std::size_t ControlConnection::Receive(std::uint8_t* into, std::size_t capacity, const Deadline& deadline) {
  if (outOfStep_) throw MessageError(kClosedAfterFailure);
  std::size_t got = 0;
  try {
    if (!socket_.WaitReadable(deadline.Remaining())) {
      GiveUp();
      throw ReplyNotAnswered();
    }
    got = socket_.Receive(into, capacity);
  } catch (const LastError&) {
    GiveUp();
    throw;
  }
  if (got == 0) GiveUpWith(kConnectionClosedByDevice);
  return got;
}

}  // namespace tavro
