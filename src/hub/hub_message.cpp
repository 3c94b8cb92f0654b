/*
 * Turns data messages and heartbeats into little-endian bytes and back. A data body is header,
 * samples, stream table and filled table, so where the tables start follows from the header's rows
 * and columns. EncodeRows sizes the body with RowsBodySize, lets EncodeRowsFrame write all but the
 * samples, then copies those in. The decoders check magic and version first, and the body's exact
 * size before they read past the fixed header; the first mismatch throws through Refuse.
 */
#include "hub/hub_message.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "tavro/error.h"

namespace tavro::hub {
namespace {

constexpr char kRowsMagic[4] = {'T', 'V', 'R', 'H'};
constexpr char kHeartbeatMagic[4] = {'T', 'V', 'R', 'B'};

// Little-endian fields written and read at fixed offsets, whatever the host's alignment.
class Writer {
 public:
  explicit Writer(std::span<std::uint8_t> bytes) : bytes_(bytes) {}
  void Bytes(std::size_t at, const void* data, std::size_t size) { std::memcpy(bytes_.data() + at, data, size); }
  template <typename T>
  void Put(std::size_t at, T value) {
    // Going through the unsigned type keeps the bit pattern of negative values. The low byte goes
    // first: 0x1234 in 16 bits is stored as 34 12.
    const auto bits = static_cast<std::make_unsigned_t<T>>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes_[at + i] = static_cast<std::uint8_t>(bits >> (8 * i));
  }

 private:
  std::span<std::uint8_t> bytes_;
};

// Does not check `at`: callers compare the body's size with what they read before they call it.
template <typename T>
T Get(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::make_unsigned_t<T> bits = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) bits |= static_cast<std::make_unsigned_t<T>>(bytes[at + i]) << (8 * i);
  return static_cast<T>(bits);
}

[[noreturn]] void Refuse(const std::string& what) { throw Error("hub message: " + what); }

// `least` must cover the six bytes of magic and version, which are read once the size test has
// passed.
void CheckMagic(std::span<const std::uint8_t> body, const char (&magic)[4], std::size_t least, const char* what) {
  if (body.size() < least)
    Refuse(std::to_string(body.size()) + " bytes, shorter than a " + what + " (" + std::to_string(least) + ")");
  if (std::memcmp(body.data(), magic, 4) != 0) Refuse(std::string("not a ") + what + " (its magic is wrong)");
  if (std::uint16_t version = Get<std::uint16_t>(body, 4); version != kFormatVersion)
    Refuse("format version " + std::to_string(version) + ", not " + std::to_string(kFormatVersion));
}

}  // namespace

// Widening rows first keeps the product out of 32-bit arithmetic where size_t is 64 bits. For 1000
// rows x 32 columns, one stream and one filled range: 80 + 64000 + 16 + 24 = 64120 bytes.
std::size_t RowsBodySize(const RowsHeader& header, std::size_t streams, std::size_t filled) {
  return kRowsHeaderBytes + std::size_t{header.rows} * header.columns * 2 + streams * kStreamEntryBytes +
         filled * kFilledEntryBytes;
}

void EncodeRowsFrame(std::span<std::uint8_t> body, const RowsHeader& h, std::span<const StreamEntry> streams,
                     std::span<const FilledEntry> filled) {
  const std::size_t streamsAt = kRowsHeaderBytes + std::size_t{h.rows} * h.columns * 2;
  const std::size_t filledAt = streamsAt + streams.size() * kStreamEntryBytes;
  Writer w(body);
  // Clears the bytes that no field covers, such as 52 to 55 of the header and 3 to 7 of a filled
  // entry, so they do not carry old buffer contents. The samples between header and tables are
  // left alone, so a caller may fill them before or after this call.
  std::fill(body.begin(), body.begin() + kRowsHeaderBytes, std::uint8_t{0});
  std::fill(body.begin() + static_cast<std::ptrdiff_t>(streamsAt), body.end(), std::uint8_t{0});
  w.Bytes(0, kRowsMagic, 4);
  w.Put<std::uint16_t>(4, kFormatVersion);
  w.Put<std::uint16_t>(6, kRowsHeaderBytes);
  w.Put(8, h.session);
  w.Put(16, h.sequence);
  w.Put(24, h.firstRow);
  w.Put(32, h.rows);
  w.Put(36, h.columns);
  w.Put(38, h.firstColumn);
  w.Put(40, static_cast<std::uint8_t>(h.kind));
  w.Put(41, static_cast<std::uint8_t>(h.sampleKind));
  w.Put(42, static_cast<std::uint16_t>(streams.size()));
  w.Put(44, static_cast<std::uint32_t>(filled.size()));
  w.Put(48, h.timestamp);
  w.Put(56, h.rowTime);
  w.Put(64, h.published);
  w.Put(72, h.deviceLoss);
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const std::size_t at = streamsAt + i * kStreamEntryBytes;
    w.Put(at, streams[i].id);
    w.Put(at + 2, streams[i].firstColumn);
    w.Put(at + 4, streams[i].columns);
    w.Put(at + 8, streams[i].datagramsLost);
  }
  for (std::size_t i = 0; i < filled.size(); ++i) {
    const std::size_t at = filledAt + i * kFilledEntryBytes;
    w.Put(at, filled[i].stream);
    w.Put(at + 2, static_cast<std::uint8_t>(filled[i].cause));
    w.Put(at + 8, filled[i].firstRow);
    w.Put(at + 16, filled[i].rows);
  }
}

std::vector<std::uint8_t> EncodeRows(const RowsHeader& h, std::span<const std::uint16_t> samples,
                                     std::span<const StreamEntry> streams, std::span<const FilledEntry> filled) {
  std::vector<std::uint8_t> body(RowsBodySize(h, streams.size(), filled.size()));
  EncodeRowsFrame(body, h, streams, filled);
  std::memcpy(body.data() + kRowsHeaderBytes, samples.data(), samples.size() * 2);  // little-endian hosts, as the SDK
  return body;
}

RowsMessage DecodeRows(std::span<const std::uint8_t> body) {
  CheckMagic(body, kRowsMagic, kRowsHeaderBytes, "data message");
  // The samples start where the message says its header ends, so extra bytes of a longer header
  // are skipped. A shorter one would overlap the fields read below.
  const std::size_t headerBytes = Get<std::uint16_t>(body, 6);
  if (headerBytes < kRowsHeaderBytes) Refuse("a header of " + std::to_string(headerBytes) + " bytes, less than 80");
  RowsMessage m;
  RowsHeader& h = m.header;
  h.session = Get<std::uint64_t>(body, 8);
  h.sequence = Get<std::uint64_t>(body, 16);
  h.firstRow = Get<std::uint64_t>(body, 24);
  h.rows = Get<std::uint32_t>(body, 32);
  h.columns = Get<std::uint16_t>(body, 36);
  h.firstColumn = Get<std::uint16_t>(body, 38);
  const std::uint8_t kind = body[40], sampleKind = body[41];
  // The bound is the last enumerator and must move when a kind is appended; the same goes for the
  // sample type here and the fill cause below.
  if (kind > static_cast<std::uint8_t>(Kind::PanelDigitalIO)) Refuse("unknown kind " + std::to_string(kind));
  if (sampleKind > static_cast<std::uint8_t>(SampleKind::UInt16)) Refuse("unknown sample type " + std::to_string(sampleKind));
  h.kind = static_cast<Kind>(kind);
  h.sampleKind = static_cast<SampleKind>(sampleKind);
  const std::size_t streams = Get<std::uint16_t>(body, 42);
  const std::uint64_t filled = Get<std::uint32_t>(body, 44);
  h.timestamp = Get<std::uint32_t>(body, 48);
  h.rowTime = Get<std::int64_t>(body, 56);
  h.published = Get<std::int64_t>(body, 64);
  h.deviceLoss = Get<std::uint64_t>(body, 72);
  if (h.columns == 0) Refuse("no columns");
  // Compared by subtraction, because firstRow + rows could wrap past 64 bits.
  if (h.firstRow > std::numeric_limits<std::uint64_t>::max() - h.rows) Refuse("rows beyond the last row number");
  // Every term fits in 64 bits: rows < 2^32, columns < 2^16, filled < 2^32.
  const std::uint64_t sampleBytes = std::uint64_t{h.rows} * h.columns * 2;
  const std::uint64_t needed = headerBytes + sampleBytes + streams * kStreamEntryBytes + filled * kFilledEntryBytes;
  // Demanding the exact size also ties both table counts to bytes that really arrived, before the
  // reserves below allocate for them: an 80-byte body claiming millions of filled ranges ends
  // here.
  if (needed != body.size())
    Refuse(std::to_string(body.size()) + " bytes, but its header, " + std::to_string(h.rows) + " rows x " +
           std::to_string(h.columns) + " columns and tables make " + std::to_string(needed));
  m.samples = body.subspan(headerBytes, sampleBytes);
  std::size_t at = headerBytes + sampleBytes;
  m.streams.reserve(streams);
  // The column at which the next stream must start. In a message of 32 columns, entries 0+16 and
  // 16+16 pass; a second entry starting at 8 (overlap) or 20 (gap) is refused.
  unsigned columnsCovered = 0;
  for (std::size_t i = 0; i < streams; ++i, at += kStreamEntryBytes) {
    StreamEntry s{Get<std::uint16_t>(body, at), Get<std::uint16_t>(body, at + 2), Get<std::uint16_t>(body, at + 4),
                  Get<std::uint64_t>(body, at + 8)};
    // The streams cover the message's columns in order, each with at least one.
    if (s.columns == 0 || s.firstColumn != columnsCovered || s.firstColumn + s.columns > h.columns)
      Refuse("stream entry " + std::to_string(i) + " does not follow the columns before it");
    columnsCovered += s.columns;
    m.streams.push_back(s);
  }
  // Catches a table that stops early, and an empty one, since columns is not zero here.
  if (columnsCovered != h.columns) Refuse("its streams cover " + std::to_string(columnsCovered) + " of " +
                                          std::to_string(h.columns) + " columns");
  m.filled.reserve(filled);
  for (std::uint64_t i = 0; i < filled; ++i, at += kFilledEntryBytes) {
    FilledEntry f{Get<std::uint16_t>(body, at), static_cast<FillCause>(body[at + 2]), Get<std::uint64_t>(body, at + 8),
                  Get<std::uint64_t>(body, at + 16)};
    if (f.stream >= streams) Refuse("filled range " + std::to_string(i) + " names stream entry " + std::to_string(f.stream));
    if (body[at + 2] > static_cast<std::uint8_t>(FillCause::HubOverrun)) Refuse("filled range with unknown cause");
    // The end is compared by subtraction, since firstRow + rows could wrap; the tests before it
    // keep both differences from going below zero. In a message of rows 100 to 149, a range from
    // 140 with 10 rows passes (40 against 40), with 11 it fails (40 against 39).
    if (f.rows == 0 || f.firstRow < h.firstRow || f.rows > h.rows || f.firstRow - h.firstRow > h.rows - f.rows)
      Refuse("filled range " + std::to_string(i) + " lies outside the message's rows");
    m.filled.push_back(f);
  }
  return m;
}

std::vector<std::uint8_t> EncodeHeartbeat(const Heartbeat& b) {
  std::vector<std::uint8_t> body(kHeartbeatBytes, 0);
  Writer w(body);
  w.Bytes(0, kHeartbeatMagic, 4);
  w.Put<std::uint16_t>(4, kFormatVersion);
  w.Put<std::uint16_t>(6, b.ending ? 1 : 0);
  w.Put(8, b.session);
  w.Put(16, b.sequence);
  w.Put(24, b.sent);
  return body;
}

Heartbeat DecodeHeartbeat(std::span<const std::uint8_t> body) {
  CheckMagic(body, kHeartbeatMagic, kHeartbeatBytes, "heartbeat");
  // CheckMagic sets only a lower limit; a heartbeat has no variable part, so longer bodies are
  // refused too.
  if (body.size() != kHeartbeatBytes) Refuse("a heartbeat of " + std::to_string(body.size()) + " bytes, not 32");
  // Only bit 0 of the flags is read, as `ending`; other bits are ignored.
  return {Get<std::uint64_t>(body, 8), Get<std::uint64_t>(body, 16), Get<std::int64_t>(body, 24),
          (Get<std::uint16_t>(body, 6) & 1) != 0};
}

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::Headstage: return "headstage";
    case Kind::PanelAnalogInput: return "panel-analog-input";
    case Kind::PanelDigitalIO: return "panel-digital-io";
  }
  return "";
}

// Pads to at least four digits: 3 becomes 0003, and 12345 stays whole because the size test keeps
// the subtraction from wrapping. ZeroMQ matches subscriptions by prefix, so without the padding a
// subscription to group 1 would also match group 10.
std::string GroupTopic(Kind kind, unsigned group) {
  std::string number = std::to_string(group);
  return std::string(KindName(kind)) + "/" + std::string(number.size() < 4 ? 4 - number.size() : 0, '0') + number;
}

}  // namespace tavro::hub
