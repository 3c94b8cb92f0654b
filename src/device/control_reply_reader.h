#pragma once
// Reads one reply from the control connection: status character, one unexamined byte, a text
// ending in NUL and, for queries, a 2-byte little-endian length and the payload. Reads go
// through a 1500-byte buffer; the payload is read into a block of exactly its length.
//
// The whole reply must arrive within one exchange's time, counted from the reader's creation.
// A read that returns nothing (the device closed the connection) raises MessageError
// "TCP connection was closed unexpectedly by Tavro", a failed read LastError "recv", a reply not
// complete in time kReplyNotAnswered; each leaves the connection closed (control_connection.h).
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/shared_buffer.h"
#include "device/control_connection.h"
#include "foundation/deadline.h"

namespace tavro {

class ControlReplyReader {
 public:
  explicit ControlReplyReader(ControlConnection& connection)
      : connection_(connection), deadline_(ControlConnection::ExchangeDeadline()) {}

  // Reads until the status, the unexamined byte and the text's first byte have arrived, and
  // returns the status character.
  std::uint8_t ReadStatus();
  // A failure reply's reason: the text as far as it has arrived, up to its NUL. Reads nothing
  // more, since a failure text need not end in NUL.
  std::string FailureText() const;
  // Reads on through the NUL that ends the text, so that nothing of it is left on the connection.
  void SkipText();
  // After SkipText: reads the payload length and the payload into a new block handed to
  // `payload`; returns the length.
  std::uint16_t ReadPayload(SharedBuffer& payload);

 private:
  // One read into the free part of the buffer.
  void Append();
  // Reads, appending, until at least `count` bytes are in the buffer.
  void FillTo(std::size_t count);
  // One read of at most `capacity` bytes into `into`; returns the count, never 0.
  std::size_t ReadSome(std::uint8_t* into, std::size_t capacity);

  static constexpr std::size_t kBufferBytes = 1500;
  static constexpr std::size_t kTextOffset = 2;

  ControlConnection& connection_;
  const Deadline deadline_;
  std::uint8_t buffer_[kBufferBytes];
  std::size_t filled_ = 0;
};

}  // namespace tavro
