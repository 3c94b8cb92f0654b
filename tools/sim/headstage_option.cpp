/*
 * Reads the text form of a headstage slot into a slot number and a record. The text is split at
 * colons: the first part gives the slot, the second the type, and the items behind them overwrite
 * single fields from left to right. ParseNumber reads the numbers and enforces the caller's limit;
 * bad input ends in std::invalid_argument.
 */
#include "sim/headstage_option.h"

#include <sstream>
#include <stdexcept>
#include <vector>

namespace tavrosim {

std::uint64_t ParseNumber(const std::string& text, std::uint64_t max) {
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  std::string digits = hex ? text.substr(2) : text;
  // Sixteen digits fit 64 bits in either base, so value cannot wrap before it is compared with
  // max.
  if (digits.empty() || digits.size() > 16) throw std::invalid_argument("not a number: " + text);
  std::uint64_t value = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else throw std::invalid_argument("not a number: " + text);
    value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
    if (value > max) throw std::invalid_argument("number too large: " + text);
  }
  return value;
}

std::pair<int, HeadstageRecord> ParseHeadstageOption(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  for (std::string part; std::getline(stream, part, ':');) parts.push_back(part);
  if (parts.size() < 2) throw std::invalid_argument("headstage wants SLOT:KIND[:ITEM]..., got " + text);
  int slot = static_cast<int>(ParseNumber(parts[0], 10));
  if (slot < 1) throw std::invalid_argument("headstage slot must be 1 to 10: " + text);
  // A ready headstage with serial 0, which the kind and the items then adjust; "empty" clears the
  // whole record, status included.
  HeadstageRecord record{0, 0x11, 1, 0};
  const std::string& kind = parts[1];
  if (kind == "64") record.type = 2;
  else if (kind == "mcu" || kind == "mcu1") record.type = 1;
  else if (kind == "mcu3") record.type = 3;
  else if (kind == "empty") record = HeadstageRecord{};
  else if (kind.rfind("type=", 0) == 0) record.type = static_cast<std::uint8_t>(ParseNumber(kind.substr(5), 255));
  else throw std::invalid_argument("unknown headstage kind '" + kind + "' in " + text);
  for (std::size_t i = 2; i < parts.size(); ++i) {
    const std::string& item = parts[i];
    if (item == "ready") {
      record.status = 0x11;
      record.ready = 1;
    } else if (item == "notready") {
      record.status = 0x10;
      record.ready = 0;
    } else if (item.rfind("status=", 0) == 0) {
      record.status = static_cast<std::uint8_t>(ParseNumber(item.substr(7), 255));
    } else if (item.rfind("readyflag=", 0) == 0) {
      record.ready = static_cast<std::uint8_t>(ParseNumber(item.substr(10), 255));
    } else {
      // What matches no keyword must be a number: in 1:64:ready:0x1234 the last item sets serial
      // to 0x1234.
      record.serial = static_cast<std::uint16_t>(ParseNumber(item, 0xFFFF));
    }
  }
  return {slot, record};
}

}  // namespace tavrosim
