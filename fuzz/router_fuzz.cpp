// Arbitrary datagram sequences into one session, checked against a model of the router's rule.
//
// One session for the whole run: its control connection goes to an in-process simulator on
// .92.1 of the test network, its data socket to a fake device port (49600) that this target sends from. Each
// input is read as records of 6 bytes, each one datagram: on one of three streams that a streaming
// object owns (sequence numbers near, or anywhere from, the one the stream expects), on a free
// stream, on an identifier out of range, or with a bad header, a short length or an oversize one.
// The model of the rule (support/sequence_rule_model.h) includes its restart of a stream's numbering.
// A last datagram on a fourth owned stream marks the end. The streaming object is made anew for
// each input, so every input starts from freshly claimed streams. Then:
// - the buffers fetched are exactly the datagrams the model accepts, in order, each with its
//   stream, sequence, time stamp, payload type, continuity flag and payload;
// - the lost-datagram count is the model's sum of gaps;
// - an oversize datagram fails one fetch and costs no buffer;
// - once the buffers are released, all 6000 receives of the session are back: in flight again or
//   queued with the network thread.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "device/tavro_device.h"
#include "foundation/exceptions.h"
#include "foundation/receive_request.h"
#include "foundation/tick_count.h"
#include "foundation/winsock_startup.h"
#include "fuzz_support.h"
#include "modules/tavro_channel.h"
#include "sim/simulator.h"
#include "streaming/data_buffer.h"
#include "streaming/data_session.h"
#include "streaming/digital_input_streaming.h"
#include "streaming/tavro_network_thread.h"
#include "support/sequence_rule_model.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kFakeDataPort = 49600;
constexpr std::uint32_t kFirstPort = 6432;  // port1; ports 1 to 3 are owned streams
constexpr std::uint32_t kFreeStream = 6435;
constexpr std::uint32_t kEndStream = 6437;  // port6: the end marker
constexpr std::size_t kRecord = 6;
constexpr std::size_t kMaxRecords = 64;

struct Sent {
  Bytes bytes;
  bool accepted = false;
  bool oversize = false;
  bool continued = false;
  std::uint32_t stream = 0;
  std::uint16_t sequence = 0;
};

Bytes Datagram(std::uint8_t version, std::uint8_t type, std::uint16_t sequence, std::uint32_t timestamp,
               std::uint32_t stream, std::size_t payload, std::uint8_t fill) {
  Bytes d(12 + payload);
  d[0] = version;
  d[1] = type;
  d[2] = sequence >> 8, d[3] = sequence & 0xFF;
  for (int i = 0; i < 4; ++i) d[4 + i] = static_cast<std::uint8_t>(timestamp >> (24 - 8 * i));
  for (int i = 0; i < 4; ++i) d[8 + i] = static_cast<std::uint8_t>(stream >> (24 - 8 * i));
  for (std::size_t i = 0; i < payload; ++i) d[12 + i] = static_cast<std::uint8_t>(fill + 7 * i);
  return d;
}

void Judge(tavrotest::SequenceRuleModel& stream, Sent& datagram, std::uint64_t& lost) {
  const tavrotest::SequenceRuleModel::Verdict verdict = stream.Judge(datagram.sequence);
  datagram.accepted = verdict.accepted;
  datagram.continued = verdict.continued;
  lost += verdict.lost;
}

class Harness {
 public:
  Harness()
      : simulator_([] {
          tavrosim::SimulatorConfig config;
          config.address = fuzzsupport::Address(92, 1);
          return config;
        }()),
        data_(fuzzsupport::Bound(SOCK_DGRAM, fuzzsupport::Address(92, 1), kFakeDataPort)),
        device_(std::make_unique<tavro::TavroDevice>(fuzzsupport::Wide(fuzzsupport::Address(92, 1)).c_str(), 49576,
                                                     kFakeDataPort)),
        session_(tavro::DataPathOf(*device_)) {
    for (std::uint16_t port = 0; port < 6; ++port) {
      ports_.push_back(std::make_unique<tavro::PanelDigitalIOChannel>(*device_, port));
    }
    sockaddr_in to = fuzzsupport::ToNative(device_->dataSocket().LocalAddress());
    if (connect(data_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) fuzzsupport::Fatal("connect");
  }

  void Run(const std::uint8_t* data, std::size_t size) {
    std::array<tavrotest::SequenceRuleModel, 3> model{};
    std::uint64_t lost = 0;
    std::vector<Sent> sent;
    for (std::size_t at = 0; at + kRecord <= size && sent.size() < kMaxRecords; at += kRecord) {
      sent.push_back(Decode(data + at, sent.size(), model, lost));
    }
    Sent end;
    end.stream = kEndStream;
    end.accepted = true;
    end.bytes = Datagram(0x80, 0x61, 0, 0xE0D, kEndStream, 2, 0);
    sent.push_back(end);

    auto streaming = std::make_unique<tavro::DigitalInputStreamingPanelDIO>(*ports_[0]);
    for (int port : {1, 2, 5}) streaming->AddChannel(*ports_[port]);
    for (const Sent& d : sent) {
      if (send(data_, d.bytes.data(), d.bytes.size(), 0) != static_cast<ssize_t>(d.bytes.size())) {
        fuzzsupport::Fatal("send");
      }
    }

    std::vector<const Sent*> expected;  // before the end marker
    std::size_t oversize = 0;
    for (std::size_t i = 0; i + 1 < sent.size(); ++i) {
      if (sent[i].accepted) expected.push_back(&sent[i]);
      if (sent[i].oversize) ++oversize;
    }
    std::size_t failures = 0;
    std::vector<std::unique_ptr<tavro::DataBuffer>> fetched = FetchThroughEnd(*streaming, failures);
    FUZZ_CHECK(failures == oversize, "one failed fetch per oversize datagram");
    if (fetched.size() != expected.size()) {
      for (const Sent* d : expected) std::fprintf(stderr, "expected %u:%u\n", d->stream, d->sequence);
      for (const auto& b : fetched) {
        std::fprintf(stderr, "fetched %u:%u time %u length %u\n", b->request().streamId, b->request().sequence,
                     b->request().timestamp, b->request().length);
      }
    }
    FUZZ_CHECK(fetched.size() == expected.size(), "accepted datagrams");
    for (std::size_t i = 0; i < fetched.size(); ++i) {
      const tavro::ReceiveRequest& got = fetched[i]->request();
      const Sent& want = *expected[i];
      FUZZ_CHECK(got.length == want.bytes.size(), "length");
      FUZZ_CHECK(std::equal(want.bytes.begin(), want.bytes.end(), got.Data()), "datagram bytes");
      FUZZ_CHECK(got.streamId == want.stream, "stream");
      FUZZ_CHECK(got.payloadType == want.bytes[1], "payload type");
      FUZZ_CHECK(got.sequence == (want.bytes[2] << 8 | want.bytes[3]), "sequence");
      FUZZ_CHECK(got.continued == want.continued, "continuity flag");
    }
    FUZZ_CHECK(streaming->packetsLost() == lost, "lost datagrams");
    fetched.clear();
    streaming.reset();
    FUZZ_CHECK(AllReceivesBack(), "not every receive buffer came back");
  }

 private:
  Sent Decode(const std::uint8_t* r, std::size_t index, std::array<tavrotest::SequenceRuleModel, 3>& model, std::uint64_t& lost) {
    Sent d;
    const int kind = r[0] & 7;
    const std::uint8_t type = static_cast<std::uint8_t>(0x60 + std::min(2, (r[0] >> 3) & 3));
    const std::size_t payload = 2 + 2 * std::size_t{r[5]};
    const std::uint32_t timestamp = static_cast<std::uint32_t>(index * 744);
    const std::uint8_t fill = static_cast<std::uint8_t>(index);
    const std::uint16_t absolute = static_cast<std::uint16_t>(r[1] << 8 | r[2]);
    if (kind <= 2 || kind == 7) {
      const int owned = kind == 7 ? (r[0] >> 5) % 3 : kind;
      tavrotest::SequenceRuleModel& stream = model[owned];
      d.stream = kFirstPort + owned;
      d.sequence = kind == 7 ? absolute : static_cast<std::uint16_t>(stream.expected + static_cast<std::int8_t>(r[1]));
      Judge(stream, d, lost);
    } else if (kind == 3) {
      d.stream = kFreeStream;
      d.sequence = absolute;
    } else if (kind == 4) {
      d.stream = 6438 + r[1] * 257u + r[2];
      d.sequence = absolute;
    } else if (kind == 5) {
      // Any identifier in range but the owned ones and the end marker: nobody claimed it.
      d.stream = absolute % 6432;
      d.sequence = static_cast<std::uint16_t>(r[3] << 8 | r[4]);
    }
    if (kind == 6) {
      switch (r[1] % 4) {
        case 0:  // not version 2, or with padding, extension or contributing sources
          d.bytes = Datagram(r[2] == 0x80 ? 0x81 : r[2], type, 0, timestamp, kFirstPort, payload, fill);
          break;
        case 1:  // marker bit set, or another payload type
          d.bytes = Datagram(0x80, static_cast<std::uint8_t>(r[2] >= 0x60 && r[2] <= 0x62 ? r[2] | 0x80 : r[2]), 0,
                             timestamp, kFirstPort, payload, fill);
          break;
        case 2:  // shorter than a header and two bytes
          d.bytes = Datagram(0x80, type, 0, timestamp, kFirstPort, 2, fill);
          d.bytes.resize(r[2] % 14);
          break;
        case 3:  // longer than a receive buffer
          d.bytes = Datagram(0x80, type, 0, timestamp, kFirstPort, 1489 + r[2] * 2u, fill);
          d.oversize = true;
          break;
      }
      return d;
    }
    d.bytes = Datagram(0x80, type, d.sequence, timestamp, d.stream, payload, fill);
    return d;
  }

  // Fetches buffers until the end marker's, which comes last; a fetch that fails is counted.
  std::vector<std::unique_ptr<tavro::DataBuffer>> FetchThroughEnd(tavro::InputStreaming& streaming,
                                                                  std::size_t& failures) {
    std::vector<std::unique_ptr<tavro::DataBuffer>> fetched;
    const std::uint32_t began = tavro::TickCount();
    while (tavro::TickCount() - began < 10000) {
      try {
        if (streaming.WaitForData(1000) == 0) continue;
        std::unique_ptr<tavro::DataBuffer> buffer = streaming.FetchNextBuffer();
        const bool end = buffer->request().streamId == kEndStream;
        if (end) return fetched;
        fetched.push_back(std::move(buffer));
      } catch (const tavro::LastError&) {
        ++failures;
      }
    }
    FUZZ_CHECK(false, "the end marker never arrived: datagrams were lost");
    return fetched;
  }

  // Every request is in flight again or queued with the network thread to be (released buffers
  // wake the thread only in batches).
  bool AllReceivesBack() {
    const std::uint32_t began = tavro::TickCount();
    while (tavro::TickCount() - began < 10000) {
      std::size_t inFlight;
      {
        tavro::CriticalSection::Guard hold(session_.lock);
        inFlight = session_.pendingReceives.Count();
      }
      if (inFlight + session_.thread()->QueuedCount() == tavro::DataSession::kReceiveRequests) return true;
      tavro::SleepMilliseconds(1);
    }
    return false;
  }

  tavro::WinsockStartup winsock_;
  tavrosim::Simulator simulator_;
  int data_;
  std::unique_ptr<tavro::TavroDevice> device_;
  tavro::DataSession& session_;
  std::vector<std::unique_ptr<tavro::PanelDigitalIOChannel>> ports_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness harness;
  harness.Run(data, size);
  return 0;
}
