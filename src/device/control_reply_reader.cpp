#include "device/control_reply_reader.h"

#include <algorithm>
#include <cstring>

namespace tavro {

std::size_t ControlReplyReader::ReadSome(std::uint8_t* into, std::size_t capacity) {
  return connection_.Receive(into, capacity, deadline_);
}

void ControlReplyReader::Append() { filled_ += ReadSome(buffer_ + filled_, kBufferBytes - filled_); }

void ControlReplyReader::FillTo(std::size_t count) {
  while (filled_ < count) Append();
}

std::uint8_t ControlReplyReader::ReadStatus() {
  FillTo(kTextOffset + 1);
  return buffer_[0];
}

std::string ControlReplyReader::FailureText() const {
  const auto* begin = reinterpret_cast<const char*>(buffer_ + kTextOffset);
  const auto* end = reinterpret_cast<const char*>(buffer_ + filled_);
  return std::string(begin, std::find(begin, end, '\0'));
}

void ControlReplyReader::SkipText() {
  std::size_t scan = kTextOffset;
  for (;;) {
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(buffer_ + scan, 0, filled_ - scan));
    if (nul != nullptr) {
      std::size_t after = static_cast<std::size_t>(nul - buffer_) + 1;
      std::memmove(buffer_, buffer_ + after, filled_ - after);
      filled_ -= after;
      return;
    }
    // The text goes on beyond what has arrived: nothing kept is needed, so read again into the
    // start of the buffer.
    filled_ = 0;
    scan = 0;
    Append();
  }
}

std::uint16_t ControlReplyReader::ReadPayload(SharedBuffer& payload) {
  FillTo(2);
  auto length = static_cast<std::uint16_t>(buffer_[0] | (buffer_[1] << 8));
  payload.Allocate(length);
  std::size_t have = std::min<std::size_t>(length, filled_ - 2);
  std::memcpy(payload.Data(), buffer_ + 2, have);
  // Anything beyond the payload in that read belongs to no reply and is dropped.
  filled_ = 0;
  while (have < length) have += ReadSome(payload.Data() + have, length - have);
  return length;
}

}  // namespace tavro
