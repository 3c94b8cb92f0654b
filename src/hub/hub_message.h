#pragma once
// The hub's messages as they travel (docs/hub.md): a data message of one group of one kind's
// columns (a fixed little-endian header, the samples, a table of its streams and one of its
// filled ranges), and the heartbeat. Encoding is for the publisher; decoding is for consumers,
// which take bodies from the network and so check every field and size before they trust it.
//
// Pure functions of their arguments; safe from any thread. Decoding raises tavro::Error naming
// what is wrong ("hub message: 120 bytes, but its header and tables need 200"); nothing else.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tavro::hub {

constexpr std::uint16_t kFormatVersion = 1;
constexpr std::size_t kRowsHeaderBytes = 80;
constexpr std::size_t kStreamEntryBytes = 16;
constexpr std::size_t kFilledEntryBytes = 24;
constexpr std::size_t kHeartbeatBytes = 32;
// Columns per topic: a consumer of a few channels receives this many, not the whole kind.
constexpr unsigned kGroupColumns = 32;

// The kinds as the wire numbers them, in the order of tavro::AcquisitionKind.
enum class Kind : std::uint8_t { Headstage = 0, PanelAnalogInput = 1, PanelDigitalIO = 2 };
enum class SampleKind : std::uint8_t { Int16 = 0, UInt16 = 1 };
enum class FillCause : std::uint8_t { DeviceLoss = 0, HubOverrun = 1 };

// One stream whose columns the message holds.
struct StreamEntry {
  std::uint16_t id = 0;
  std::uint16_t firstColumn = 0;  // within the message
  std::uint16_t columns = 1;
  std::uint64_t datagramsLost = 0;  // so far, as the device's acquisition at the hub counted them
  friend bool operator==(const StreamEntry&, const StreamEntry&) = default;
};

// Rows of one stream of the message that no datagram delivered (their samples are zero).
struct FilledEntry {
  std::uint16_t stream = 0;  // index into the message's stream table
  FillCause cause = FillCause::DeviceLoss;
  std::uint64_t firstRow = 0;  // counted like RowsHeader::firstRow
  std::uint64_t rows = 0;
  friend bool operator==(const FilledEntry&, const FilledEntry&) = default;
};

struct RowsHeader {
  std::uint64_t session = 0;
  std::uint64_t sequence = 0;
  std::uint64_t firstRow = 0;
  std::uint32_t rows = 0;
  std::uint16_t columns = 0;
  std::uint16_t firstColumn = 0;
  Kind kind = Kind::Headstage;
  SampleKind sampleKind = SampleKind::Int16;
  std::uint32_t timestamp = 0;   // device time stamp of row 0
  std::int64_t rowTime = 0;      // host time of row 0 at the hub, microseconds since 1970 UTC
  std::int64_t published = 0;    // host time of publishing, the same clock
  std::uint64_t deviceLoss = 0;  // datagrams the device lost so far, the whole kind
  friend bool operator==(const RowsHeader&, const RowsHeader&) = default;
};

// A decoded data message. `samples` points into the body it was decoded from (little-endian
// 16-bit, rows x columns), valid as long as that body.
struct RowsMessage {
  RowsHeader header;
  std::span<const std::uint8_t> samples;
  std::vector<StreamEntry> streams;
  std::vector<FilledEntry> filled;
};

struct Heartbeat {
  std::uint64_t session = 0;
  std::uint64_t sequence = 0;
  std::int64_t sent = 0;  // microseconds since 1970 UTC
  bool ending = false;    // the hub's last message
  friend bool operator==(const Heartbeat&, const Heartbeat&) = default;
};

// The body of a data message: `header` (its rows and columns say how many samples follow),
// `samples` rows x columns 16-bit samples in host order (both targets are little-endian, as the
// wire is), then the tables. REQUIRES: samples.size() == rows x columns.
std::vector<std::uint8_t> EncodeRows(const RowsHeader& header, std::span<const std::uint16_t> samples,
                                     std::span<const StreamEntry> streams, std::span<const FilledEntry> filled);
// The same in two steps, for a publisher that writes the samples in place: the body's size, then
// its header and tables written into `body` (of that size), whose samples (from byte
// kRowsHeaderBytes on, rows x columns x 2 bytes) the caller fills.
std::size_t RowsBodySize(const RowsHeader& header, std::size_t streams, std::size_t filled);
void EncodeRowsFrame(std::span<std::uint8_t> body, const RowsHeader& header, std::span<const StreamEntry> streams,
                     std::span<const FilledEntry> filled);
// Checks magic, version, sizes, kinds, and that every table entry lies within the message.
RowsMessage DecodeRows(std::span<const std::uint8_t> body);

std::vector<std::uint8_t> EncodeHeartbeat(const Heartbeat& heartbeat);
Heartbeat DecodeHeartbeat(std::span<const std::uint8_t> body);

// "headstage/0003": the topic of a group; "heartbeat": the heartbeat's.
constexpr char kHeartbeatTopic[] = "heartbeat";
std::string GroupTopic(Kind kind, unsigned group);
// "headstage", "panel-analog-input", "panel-digital-io".
const char* KindName(Kind kind);

}  // namespace tavro::hub
