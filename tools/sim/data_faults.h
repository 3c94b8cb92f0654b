#pragma once
// Faults the simulator can put into its data streams, chosen exactly so that tests can expect
// exact results. A fault selects datagrams of one stream (or of every stream) by their index k
// within the stream (0 = the first datagram after the start): k from `from` on, `count` of them
// (0: no end), every `every`-th of those.
//
// Text form (management port; on the command line colons stand for the blanks):
//   KIND [stream=ID] [from=K] [count=N] [every=M] [value=V]
//   drop              the datagram is not sent
//   duplicate         the datagram is sent twice
//   swap              the datagram is sent after the stream's next one (neighbours swapped)
//   truncate          only the first V bytes are sent (default 13: shorter than any valid one)
//   version           byte 0 is V (default 0x40) in place of 0x80
//   marker            the marker bit is set (payload type byte | 0x80)
//   payload-type      the payload type byte is V (default 0x63)
//   stream-id         the stream identifier field is V (default 6438)
//   oversize          the datagram is V bytes long (default 1600), more samples of the stream
//   restart-sequence  the stream's sequence numbers start again from the start sequence
#include <cstdint>
#include <optional>
#include <string>

namespace tavrosim {

enum class DataFaultKind { Drop, Duplicate, Swap, Truncate, Version, Marker, PayloadType, StreamId, Oversize,
                           RestartSequence };

struct DataFault {
  DataFaultKind kind = DataFaultKind::Drop;
  std::optional<std::uint32_t> stream;  // nothing: every stream
  std::uint64_t from = 0;
  std::uint64_t count = 0;  // 0: no end
  std::uint64_t every = 1;
  std::uint32_t value = 0;  // meaning depends on kind; filled with the default by ParseDataFault

  bool Selects(std::uint32_t streamId, std::uint64_t index) const {
    if (stream && *stream != streamId) return false;
    if (index < from || (count != 0 && index >= from + count)) return false;
    return (index - from) % every == 0;
  }
};

// Reads the text form (blanks or colons between the words); throws std::invalid_argument.
DataFault ParseDataFault(const std::string& text);

}  // namespace tavrosim
