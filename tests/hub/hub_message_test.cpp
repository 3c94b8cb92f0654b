// The hub's wire format: what the publisher encodes, a consumer decodes to the same fields; and
// every body that is not a whole, consistent message is refused with a text that says why.
#include "hub/hub_message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "hub/hub_description.h"
#include "hub/hub_endpoint.h"
#include "tavro/error.h"

namespace tavro::hub {
namespace {

// A message of 3 rows x 3 columns: a stream of 1 column and one of 2 (as no kind has, but the
// format allows), stream 1 with rows 11 and 12 filled.
struct Sample {
  RowsHeader header;
  // Nine samples for 3 x 3, stored as 18 bytes; the last has both bytes set, so a lost high byte
  // would show.
  std::vector<std::uint16_t> samples{1, 2, 3, 4, 5, 6, 7, 8, 0xFFFF};
  // The second stream begins at column 1, right where the first, one column wide, ends; together
  // they cover the 3 columns of the header.
  std::vector<StreamEntry> streams{{320, 0, 1, 4}, {321, 1, 2, 7}};
  std::vector<FilledEntry> filled{{1, FillCause::DeviceLoss, 11, 2}};

  Sample() {
    // Eight different bytes, so any swapped or dropped byte changes the value.
    header.session = 0x0123456789abcdefULL;
    header.sequence = 42;
    header.firstRow = 10;
    header.rows = 3;
    header.columns = 3;
    header.firstColumn = 64;
    header.kind = Kind::PanelDigitalIO;
    header.sampleKind = SampleKind::UInt16;
    header.timestamp = 0xFFFFFFF0u;
    header.rowTime = 1798930800123456;
    header.published = 1798930800124000;
    header.deviceLoss = 11;
  }
  std::vector<std::uint8_t> Encode() const { return EncodeRows(header, samples, streams, filled); }
};

// Overwrites a field in place, lowest byte first as the format stores it: `Put<std::uint16_t>(b,
// 4, 2)` writes 2 at offset 4 and 0 at offset 5. The body must already reach past the field.
template <typename T>
void Put(std::vector<std::uint8_t>& body, std::size_t at, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) body[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

TEST(HubMessage, DecodesWhatWasEncoded) {
  const Sample s;
  const std::vector<std::uint8_t> body = s.Encode();
  // Header 80, samples 9 x 2 = 18, two stream entries of 16 and one filled entry of 24: 154 bytes
  // in all.
  ASSERT_EQ(body.size(), 80u + 18 + 2 * 16 + 24);
  // Fixed offsets, as docs/hub.md gives them.
  EXPECT_EQ(std::memcmp(body.data(), "TVRH", 4), 0);
  // The low bytes of the first row, the kind and the first sample, read straight from the body: a
  // mistake made alike in encoder and decoder would pass the round trip but not these.
  EXPECT_EQ(body[24], 10);
  EXPECT_EQ(body[40], 2);
  EXPECT_EQ(body[80], 1);
  const RowsMessage m = DecodeRows(body);
  EXPECT_EQ(m.header, s.header);
  ASSERT_EQ(m.samples.size(), 18u);
  // Decoded samples are still bytes, so the ninth sample is at 16 and 17.
  EXPECT_EQ(m.samples[16], 0xFF);
  EXPECT_EQ(m.samples[17], 0xFF);
  EXPECT_EQ(m.streams, s.streams);
  EXPECT_EQ(m.filled, s.filled);
}

TEST(HubMessage, RefusesBodiesThatAreNotWholeConsistentMessages) {
  // Each case spoils one thing in a valid body, and the error must contain `text`, so a refusal
  // for some other reason does not pass. With "one row more than sent", 4 rows x 3 columns x 2
  // bytes need 24 sample bytes where 18 are present.
  const struct {
    const char* what;
    // The stream entries start at 80 + 18 = 98 and 114, the filled entry at 130. The sample's rows
    // are 10 to 12, so a fill from row 9 starts too early and one of 3 rows from 11 ends too late.
    // The huge length makes 11 + (2^64 - 1) wrap to 10, which a plain comparison of end rows would
    // let through.
    std::function<void(std::vector<std::uint8_t>&)> spoil;
    const char* text;
  } cases[] = {
      {"empty", [](auto& b) { b.clear(); }, "shorter than a data message"},
      {"a heartbeat's magic", [](auto& b) { b[3] = 'B'; }, "magic is wrong"},
      {"version 2", [](auto& b) { Put<std::uint16_t>(b, 4, 2); }, "format version 2"},
      {"header of 79", [](auto& b) { Put<std::uint16_t>(b, 6, 79); }, "less than 80"},
      {"kind 3", [](auto& b) { b[40] = 3; }, "unknown kind 3"},
      {"sample type 2", [](auto& b) { b[41] = 2; }, "unknown sample type"},
      {"no columns", [](auto& b) { Put<std::uint16_t>(b, 36, 0); }, "no columns"},
      {"one row more than sent", [](auto& b) { Put<std::uint32_t>(b, 32, 4); }, "make"},
      {"a byte missing", [](auto& b) { b.pop_back(); }, "make"},
      {"rows past the last row number", [](auto& b) { Put<std::uint64_t>(b, 24, ~std::uint64_t{0}); }, "beyond the last row"},
      {"a huge filled count", [](auto& b) { Put<std::uint32_t>(b, 44, 0xFFFFFFFF); }, "make"},
      {"streams overlapping", [](auto& b) { Put<std::uint16_t>(b, 80 + 18 + 16 + 2, 0); }, "does not follow"},
      {"a stream past the columns", [](auto& b) { Put<std::uint16_t>(b, 80 + 18 + 16 + 4, 3); }, "does not follow"},
      {"a filled range of no stream", [](auto& b) { Put<std::uint16_t>(b, 80 + 18 + 32, 2); }, "names stream entry 2"},
      {"a filled range before the rows", [](auto& b) { Put<std::uint64_t>(b, 80 + 18 + 32 + 8, 9); }, "outside"},
      {"a filled range past the rows", [](auto& b) { Put<std::uint64_t>(b, 80 + 18 + 32 + 16, 3); }, "outside"},
      {"a filled range of huge length", [](auto& b) { Put<std::uint64_t>(b, 80 + 18 + 32 + 16, ~std::uint64_t{0}); }, "outside"},
      {"an unknown cause", [](auto& b) { b[80 + 18 + 32 + 2] = 9; }, "unknown cause"},
  };
  for (const auto& c : cases) {
    // Encoded anew for each case, so the damage of one does not reach the next.
    std::vector<std::uint8_t> body = Sample().Encode();
    c.spoil(body);
    try {
      DecodeRows(body);
      ADD_FAILURE() << c.what << ": decoded";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

TEST(HubMessage, HeartbeatRoundTripsAndIsToldFromData) {
  const Heartbeat beat{0xfeedULL, 7, 1798930800000000, true};
  const std::vector<std::uint8_t> body = EncodeHeartbeat(beat);
  EXPECT_EQ(DecodeHeartbeat(body), beat);
  EXPECT_THROW(DecodeRows(body), Error);
  // Each decoder must refuse the other's message, and a heartbeat with even one byte too many is
  // refused as well.
  EXPECT_THROW(DecodeHeartbeat(Sample().Encode()), Error);
  std::vector<std::uint8_t> longer = body;
  longer.push_back(0);
  EXPECT_THROW(DecodeHeartbeat(longer), Error);
}

// The number is padded to four digits: unpadded, "headstage/1" would be a prefix of
// "headstage/12", and a consumer matching topics by prefix would get both groups.
TEST(HubMessage, TopicsOfOneGroupAreNeverThePrefixOfAnother) {
  EXPECT_EQ(GroupTopic(Kind::Headstage, 1), "headstage/0001");
  EXPECT_EQ(GroupTopic(Kind::PanelAnalogInput, 0), "panel-analog-input/0000");
  EXPECT_EQ(GroupTopic(Kind::PanelDigitalIO, 12), "panel-digital-io/0012");
}

// A description that satisfies the reader's checks; `RefusesWhatDoesNotFit` searches its JSON for
// exact pieces, so a value changed here may have to change there too.
HubDescription SampleDescription() {
  HubDescription d;
  d.session = 0x7f3a09c2d1e4b865ULL;
  d.deviceHost = "127.0.0.1";
  d.deviceSerial = "abcd";
  ModuleInfo m;
  m.name = "Headstage1";
  m.kind = ModuleKind::Headstage64;
  // Written to JSON in decimal, as 17.
  m.slotStatus = 0x11;
  m.slotReadyFlag = 1;
  m.serial = "0102";
  m.openable = true;
  m.channels = {"ai1", "ai2"};
  d.modules.push_back(m);
  KindDescription k;
  k.kind = Kind::PanelAnalogInput;
  k.rateNumerator = 40000000;
  k.rateDenominator = 1333;
  k.ticksPerRow = 32;
  k.topics = {"panel-analog-input/0000"};
  // One name per column of the stream below, ai1 to ai32; the reader refuses a description where
  // the two counts differ.
  for (int i = 1; i <= 32; ++i) k.channels.push_back("PanelAnalogInput/ai" + std::to_string(i));
  k.streams = {{6400, 32}};
  k.startTime = 1798930800123456;
  d.kinds.push_back(k);
  return d;
}

TEST(HubDescription, ReadsBackWhatItWrites) {
  const HubDescription d = SampleDescription();
  const HubDescription back = FromJson(ToJson(d));
  EXPECT_EQ(back.session, d.session);
  EXPECT_EQ(back.deviceSerial, "abcd");
  ASSERT_EQ(back.modules.size(), 1u);
  EXPECT_EQ(back.modules[0].kind, ModuleKind::Headstage64);
  EXPECT_EQ(back.modules[0].channels, d.modules[0].channels);
  ASSERT_EQ(back.kinds.size(), 1u);
  EXPECT_EQ(back.kinds[0].rateDenominator, 1333u);
  EXPECT_EQ(back.kinds[0].streams[0].columns, 32u);
  EXPECT_EQ(back.kinds[0].startTime, d.kinds[0].startTime);
  // Never set in the sample: a missing value must come back as missing, not as zero.
  EXPECT_EQ(back.kinds[0].firstTimestamp, std::nullopt);
}

TEST(HubDescription, RefusesWhatDoesNotFit) {
  const std::string good = ToJson(SampleDescription());
  // `from` is replaced at its first occurrence only, and `text` must appear in the error, mostly
  // with the path of the offending field. The last case takes the whole document as `from`, so
  // what is read is just "[1,2".
  const struct {
    std::string from, to, text;
  } cases[] = {
      {"\"format\":1", "\"format\":2", "format is not 1"},
      {"\"session\":\"7f3a", "\"session\":\"7F3a", "session is not 16 hexadecimal"},
      {"\"rate_denominator\":1333", "\"rate_denominator\":0", "kinds[0].rate_denominator is not a whole number"},
      {"\"columns\":32", "\"columns\":31", "kinds[0].channels does not name one channel per column"},
      {"\"topics\":[\"panel-analog-input/0000\"]", "\"topics\":[]", "kinds[0].topics does not name one topic"},
      {"\"kind\":\"panel-analog-input\"", "\"kind\":\"panel\"", "kinds[0].kind names no kind"},
      {"\"serial\":\"abcd\"", "\"serial\":7", "device.serial is not a text"},
      {"\"slot_status\":17", "\"slot_status\":-1", "device.modules[0].slot_status"},
      {"\"start_time_us\":1798930800123456", "\"start_time_us\":\"soon\"", "start_time_us is not a whole number"},
      {good, "[1,2", "not JSON"},
  };
  for (const auto& c : cases) {
    std::string text = good;
    const std::size_t at = text.find(c.from);
    // Stops the test if the writer no longer produces the piece; otherwise the case would have
    // nothing to spoil.
    ASSERT_NE(at, std::string::npos) << c.from;
    text.replace(at, c.from.size(), c.to);
    try {
      FromJson(text);
      ADD_FAILURE() << c.to << ": read";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << c.to << ": " << e.what();
    }
  }
}

TEST(HubEndpoint, TellsLoopbackAndRefusesWhatIsNoEndpoint) {
  const struct {
    const char* text;
    bool loopback;
  } good[] = {{"tcp://127.0.0.1:49580", true}, {"tcp://127.12.0.3:1", true},  {"tcp://localhost:9", true},
              {"tcp://10.0.0.7:49580", false}, {"tcp://*:49580", false},      {"tcp://127.0.0.1.5:2", false},
              {"tcp://eth0:49580", false},     {"tcp://127.256.0.1:2", false}};
  for (const auto& c : good) {
    HubEndpoint e = ParseEndpoint(c.text);
    EXPECT_EQ(e.loopback(), c.loopback) << c.text;
    EXPECT_EQ(e.data(), c.text);
  }
  // The description is served one port above the data, here 49580 + 1.
  EXPECT_EQ(ParseEndpoint("tcp://127.0.0.1:49580").describe(), "tcp://127.0.0.1:49581");
  // Port 65535 is refused although it is a valid port, as the one above it would not exist.
  for (const char* bad : {"127.0.0.1:49580", "tcp://127.0.0.1", "tcp://:5", "tcp://h:0", "tcp://h:65535", "tcp://h:5x",
                          "tcp://[::1]:5", "ipc:///tmp/x"}) {
    EXPECT_THROW(ParseEndpoint(bad), InvalidArgument) << bad;
  }
  EXPECT_TRUE(IsHubAddress("tcp://h:1"));
  EXPECT_FALSE(IsHubAddress("10.0.0.7"));
}

}  // namespace
}  // namespace tavro::hub
