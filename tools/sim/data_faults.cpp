/*
 * Turns the text form of a data fault into a DataFault. The first word picks the kind and its
 * default value from a table, then the NAME=VALUE words, in whatever order they come, overwrite
 * single fields. Bad input ends in an exception, so a half-filled fault is not returned.
 */
#include "sim/data_faults.h"

#include <sstream>
#include <stdexcept>
#include <vector>

#include "sim/headstage_option.h"

namespace tavrosim {

DataFault ParseDataFault(const std::string& text) {
  std::string spaced = text;
  // Makes both spellings split alike: drop:from=5:count=2 is read as drop, from=5 and count=2.
  for (char& c : spaced) {
    if (c == ':') c = ' ';
  }
  std::istringstream words(spaced);
  std::string kind;
  if (!(words >> kind)) throw std::invalid_argument("data fault wants KIND [stream=ID] [from=K] [count=N] [every=M] [value=V]");
  struct Kind {
    const char* name;
    DataFaultKind kind;
    std::uint32_t defaultValue;
  };
  static const Kind kKinds[] = {
      {"drop", DataFaultKind::Drop, 0},          {"duplicate", DataFaultKind::Duplicate, 0},
      {"swap", DataFaultKind::Swap, 0},          {"truncate", DataFaultKind::Truncate, 13},
      {"version", DataFaultKind::Version, 0x40}, {"marker", DataFaultKind::Marker, 0},
      {"payload-type", DataFaultKind::PayloadType, 0x63}, {"stream-id", DataFaultKind::StreamId, 6438},
      {"oversize", DataFaultKind::Oversize, 1600},      {"restart-sequence", DataFaultKind::RestartSequence, 0}};
  DataFault fault;
  bool known = false;
  for (const Kind& k : kKinds) {
    if (kind == k.name) {
      fault.kind = k.kind;
      fault.value = k.defaultValue;
      known = true;
    }
  }
  if (!known) throw std::invalid_argument("unknown data fault " + kind);
  for (std::string word; words >> word;) {
    std::size_t equals = word.find('=');
    if (equals == std::string::npos) throw std::invalid_argument("data fault item wants NAME=VALUE: " + word);
    std::string name = word.substr(0, equals);
    std::uint64_t number = ParseNumber(word.substr(equals + 1), 0xFFFFFFFFull);
    // A repeated name overwrites the earlier value. every=0 fails its test and falls through to
    // the exception, because Selects takes a remainder by every.
    if (name == "stream") fault.stream = static_cast<std::uint32_t>(number);
    else if (name == "from") fault.from = number;
    else if (name == "count") fault.count = number;
    else if (name == "every" && number > 0) fault.every = number;
    else if (name == "value") fault.value = static_cast<std::uint32_t>(number);
    else throw std::invalid_argument("bad data fault item " + word);
  }
  // Checked after the loop because value may follow other items. 14 bytes is the 12-byte header
  // plus one 16-bit sample; 2048 bytes hold 1018 samples, within kMostSamplesWritten.
  if (fault.kind == DataFaultKind::Oversize && (fault.value < 14 || fault.value > 2048)) {
    throw std::invalid_argument("oversize value must be 14 to 2048 bytes");
  }
  return fault;
}

}  // namespace tavrosim
