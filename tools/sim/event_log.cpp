/*
 * Turns raw bytes into text that JSON can carry and hands each entry to the sink as one line, with
 * mutex_ held through the call.
 */
#include "sim/event_log.h"

namespace tavrosim {

LogEntry ByteString(const std::string& bytes) {
  std::string utf8;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      utf8.push_back(static_cast<char>(c));
    } else {
      // 0xE9 becomes 0xC3 0xA9, the UTF-8 form of U+00E9.
      utf8.push_back(static_cast<char>(0xC0 | c >> 6));
      utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return utf8;
}

void EventLog::SetSink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  sink_ = std::move(sink);
}

void EventLog::Write(const LogEntry& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  // ASCII only: every character outside it escaped as \uXXXX.
  if (sink_) sink_(entry.dump(-1, ' ', true, LogEntry::error_handler_t::replace));
}

}  // namespace tavrosim
