#include "tavro/hub.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "foundation/critical_section.h"
#include "hub/curve_keys.h"
#include "hub/hub_description.h"
#include "hub/hub_endpoint.h"
#include "hub/hub_message.h"
#include "hub/hub_publisher.h"
#include "tavro/acquisition.h"
#include "tavro/error.h"

namespace tavro {
namespace {

using Clock = std::chrono::steady_clock;
using hub::Kind;

// Rows taken from an acquisition at most at once, and how long one read waits for data: alone
// an acquisition can wait long; with several, each waits briefly in turn.
constexpr std::uint64_t kMaxRows = 2048;
// A wide acquisition's rows are taken and published a piece of at most about this many bytes at a
// time. Copying a datagram's 744 rows of 1,280 channels out of the reading loop's buffer takes
// about 0.3 ms, all of it before the first message could leave; in two pieces the first piece's
// messages are on their way while the second is copied. (Smaller pieces cost more than they
// save: every message costs the hub and each consumer a write and a wake-up.)
constexpr std::uint64_t kPieceBytes = 1024 * 1024;
constexpr std::chrono::milliseconds kAloneWait{50};
constexpr std::chrono::milliseconds kTurnWait{1};
constexpr std::chrono::milliseconds kHeartbeatInterval{1000};
// Rows of one message at most, as the device's datagrams bring them: 744 samples of a headstage or
// digital port, 23 frames of the front-panel analog input (fewer where a piece is smaller). For
// sizing the consumers' queues only.
constexpr double kRowsPerMessage[] = {744, 23, 744};

std::int64_t Microseconds(HostTime time) {
  return std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
}

std::int64_t Now() { return Microseconds(std::chrono::system_clock::now()); }

std::uint64_t NewSession() {
  std::random_device random;
  return (std::uint64_t{random()} << 32) ^ random();
}

// The channel arguments grouped by kind, in the order the kinds first appear.
std::vector<std::vector<std::string>> ChannelsByKind(const std::vector<std::string>& channels) {
  if (channels.empty()) throw InvalidArgument("a hub needs at least one channel, such as Headstage1/ai1-64");
  std::vector<AcquisitionKind> kinds;
  std::vector<std::vector<std::string>> grouped;
  for (const std::string& channel : channels) {
    const AcquisitionKind kind = ParseChannelSelection({channel}).kind;
    auto found = std::find(kinds.begin(), kinds.end(), kind);
    if (found == kinds.end()) {
      kinds.push_back(kind);
      grouped.emplace_back();
      found = kinds.end() - 1;
    }
    grouped[found - kinds.begin()].push_back(channel);
  }
  return grouped;
}

// One group of a kind's columns: one topic.
struct Group {
  std::string topic;
  unsigned firstColumn = 0;
  unsigned columns = 0;
  std::vector<std::size_t> streams;        // the acquisition's streams in the group
  std::vector<hub::StreamEntry> entries;   // their entries, columns within the group
  std::uint64_t sequence = 0;
};

// One acquisition of the device and what publishing it needs.
struct KindServer {
  explicit KindServer(Acquisition a) : acquisition(std::move(a)) {}

  Acquisition acquisition;
  Kind kind = Kind::Headstage;
  std::vector<Group> groups;
  std::vector<std::pair<std::size_t, std::uint16_t>> groupOfStream;  // stream -> group, entry
  std::vector<std::int16_t> block;
  std::uint64_t pieceRows = kMaxRows;  // rows taken at most at once
  std::atomic<std::uint64_t> rowsPublished{0};
  std::atomic<std::uint64_t> datagramsLost{0};

  void Lay() {
    kind = static_cast<Kind>(acquisition.kind());
    unsigned column = 0;
    const std::vector<StreamLayout>& streams = acquisition.streams();
    for (std::size_t i = 0; i < streams.size(); ++i) {
      const unsigned group = column / hub::kGroupColumns;
      if (group == groups.size()) {
        groups.push_back({hub::GroupTopic(kind, group), column, 0, {}, {}, 0});
      }
      Group& g = groups.back();
      groupOfStream.emplace_back(group, static_cast<std::uint16_t>(g.streams.size()));
      g.entries.push_back({streams[i].id, static_cast<std::uint16_t>(g.columns), static_cast<std::uint16_t>(streams[i].columns), 0});
      g.streams.push_back(i);
      g.columns += streams[i].columns;
      column += streams[i].columns;
    }
    pieceRows = std::clamp<std::uint64_t>(kPieceBytes / (sizeof(std::int16_t) * acquisition.columns()), 1, kMaxRows);
    block.resize(pieceRows * acquisition.columns());
  }

  hub::KindDescription Describe() const {
    hub::KindDescription d;
    d.kind = kind;
    d.sampleKind = acquisition.sampleType() == SampleType::UInt16 ? hub::SampleKind::UInt16 : hub::SampleKind::Int16;
    const Rate rate = acquisition.rate();
    d.rateNumerator = rate.numerator;
    d.rateDenominator = rate.denominator;
    d.ticksPerRow = kind == Kind::PanelAnalogInput ? 32 : 1;
    for (const Group& g : groups) d.topics.push_back(g.topic);
    d.channels = acquisition.channelNames();
    d.streams = acquisition.streams();
    return d;
  }

  // The rows ready now (waiting up to `wait` for the first), at most a piece.
  Block TakeReady(std::chrono::milliseconds wait) {
    const std::uint64_t ready = acquisition.WaitAvailable(1, wait);
    return acquisition.Read(std::span<std::int16_t>(block), std::min(ready, pieceRows), std::chrono::milliseconds(0));
  }
};

}  // namespace

bool IsLoopbackEndpoint(const std::string& endpoint) { return hub::ParseEndpoint(endpoint).loopback(); }

void CheckHubOptions(const HubOptions& options) {
  if (options.endpoints.empty()) throw InvalidArgument("a hub needs at least one endpoint to serve on");
  if (options.keysDirectory && options.open)
    throw InvalidArgument("a hub serves either with keys or open to anyone, not both");
  for (const std::string& text : options.endpoints) {
    if (!IsLoopbackEndpoint(text) && !options.keysDirectory && !options.open)
      throw InvalidArgument(text + " is not a loopback address: serving it needs keys (only consumers holding a listed "
                            "key are let in) or serving it open (anyone on that network can read the data)");
  }
}

std::string MakeHubKeyPair(const std::string& directory, const std::string& name) {
  return hub::WriteKeyPair(directory, name).publicKey;
}

class Hub::Impl {
 public:
  Impl(const Device& device, const std::vector<std::string>& channels, const HubOptions& options) : device_(device) {
    CheckHubOptions(options);
    std::vector<hub::HubEndpoint> endpoints;
    for (const std::string& text : options.endpoints) {
      endpoints.push_back(hub::ParseEndpoint(text));
      endpoints_.push_back(endpoints.back().data());
      describeEndpoints_.push_back(endpoints.back().describe());
    }
    std::optional<hub::HubKeys> keys;
    if (options.keysDirectory) {
      keys = hub::LoadHubKeys(*options.keysDirectory);
      keysCreated_ = keys->created;
      security_ = "CURVE keys in " + *options.keysDirectory + " (" + std::to_string(keys->clients.size()) +
                  (keys->clients.size() == 1 ? " client)" : " clients)");
    } else if (std::none_of(endpoints.begin(), endpoints.end(), [](const hub::HubEndpoint& e) { return !e.loopback(); })) {
      security_ = "loopback only";
    } else {
      security_ = "OPEN: anyone on the network can read the data";
    }
    description_.session = NewSession();
    description_.deviceHost = device.host();
    description_.deviceSerial = device.Serial();
    description_.protocolVersion = device.ProtocolVersion();
    description_.modules = device.Modules();
    for (const std::vector<std::string>& kind : ChannelsByKind(channels)) {
      auto server = std::make_unique<KindServer>(Acquisition(device, kind));
      if (options.panelRate && server->acquisition.kind() == AcquisitionKind::PanelAnalogInput)
        server->acquisition.SetRate(*options.panelRate);
      server->Lay();
      kinds_.push_back(std::move(server));
    }
    double messagesPerSecond = 1;  // the heartbeat
    for (const auto& k : kinds_) {
      description_.kinds.push_back(k->Describe());
      const double rowsPerMessage = std::min<double>(kRowsPerMessage[static_cast<int>(k->kind)], static_cast<double>(k->pieceRows));
      messagesPerSecond += k->groups.size() * k->acquisition.rate().hertz() / rowsPerMessage;
    }
    if (!(options.queueSeconds > 0)) throw InvalidArgument("a hub's queue per consumer must hold more than 0 s");
    const int queue = static_cast<int>(std::clamp(options.queueSeconds * messagesPerSecond, 16.0, 1e7));
    publisher_ = std::make_unique<hub::HubPublisher>(endpoints, keys, queue);
    publisher_->SetDescription(hub::ToJson(description_));
    for (const auto& k : kinds_) k->acquisition.Start();
    thread_ = std::thread([this] { Serve(); });
  }

  ~Impl() {
    stopping_.store(true);
    thread_.join();
    publisher_.reset();  // its last messages leave before the acquisitions stop
    for (const auto& k : kinds_) {
      try {
        if (k->acquisition.running()) k->acquisition.Stop();
      } catch (const Error&) {
        // Ending anyway; the acquisition's end stops the device's streams.
      }
    }
  }

  const std::vector<std::string>& endpoints() const { return endpoints_; }
  const std::vector<std::string>& describeEndpoints() const { return describeEndpoints_; }
  const std::string& security() const { return security_; }
  bool keysCreated() const { return keysCreated_; }

  HubStatus Status() const {
    HubStatus status;
    status.consumers = publisher_->consumers();
    status.refused = publisher_->refused();
    status.messages = publisher_->messages();
    status.bytes = publisher_->bytes();
    for (const auto& k : kinds_) {
      status.kinds.push_back({hub::KindName(k->kind), k->acquisition.columns(), k->rowsPublished.load(), k->datagramsLost.load()});
    }
    return status;
  }

  std::string failure() const {
    CriticalSection::Guard hold(lock_);
    return failure_;
  }

 private:
  void Serve() {
    Clock::time_point lastHeartbeat = Clock::now() - kHeartbeatInterval;
    const std::chrono::milliseconds wait = kinds_.size() == 1 ? kAloneWait : kTurnWait;
    try {
      while (!stopping_.load()) {
        for (const auto& k : kinds_) {
          Block block = k->TakeReady(wait);
          if (block.rows > 0) PublishBlock(*k, block);
        }
        const Clock::time_point now = Clock::now();
        if (now - lastHeartbeat >= kHeartbeatInterval) {
          SendHeartbeat(false);
          lastHeartbeat = now;
        }
      }
    } catch (const std::exception& e) {
      CriticalSection::Guard hold(lock_);
      failure_ = e.what();
    }
    SendHeartbeat(true);
  }

  void PublishBlock(KindServer& k, const Block& block) {
    const std::size_t columns = k.acquisition.columns();
    if (block.firstRow == 0) {
      hub::KindDescription& d = description_.kinds[IndexOf(k)];
      d.startTime = Microseconds(block.arrival);
      d.firstTimestamp = block.timestamp;
      publisher_->SetDescription(hub::ToJson(description_));
    }
    const std::uint64_t deviceLoss = k.acquisition.DatagramsLost();
    std::vector<std::vector<hub::FilledEntry>> filled(k.groups.size());
    for (const FilledRange& range : block.filled) {
      auto [group, entry] = k.groupOfStream[range.stream];
      filled[group].push_back({entry, hub::FillCause::DeviceLoss, range.firstRow, range.rows});
    }
    // Rows the hub itself fell behind on (its reading gave them up) are zeros in every column.
    for (const OverrunRange& range : block.overrun) {
      for (std::size_t g = 0; g < k.groups.size(); ++g) {
        for (std::size_t e = 0; e < k.groups[g].entries.size(); ++e)
          filled[g].push_back({static_cast<std::uint16_t>(e), hub::FillCause::HubOverrun, range.firstRow, range.rows});
      }
    }
    hub::RowsHeader header;
    header.session = description_.session;
    header.firstRow = block.firstRow;
    header.rows = static_cast<std::uint32_t>(block.rows);
    header.kind = k.kind;
    header.sampleKind = k.acquisition.sampleType() == SampleType::UInt16 ? hub::SampleKind::UInt16 : hub::SampleKind::Int16;
    header.timestamp = block.timestamp;
    header.rowTime = Microseconds(block.arrival);
    header.deviceLoss = deviceLoss;
    for (std::size_t g = 0; g < k.groups.size(); ++g) {
      Group& group = k.groups[g];
      for (std::size_t s = 0; s < group.streams.size(); ++s)
        group.entries[s].datagramsLost = k.acquisition.Status(group.streams[s]).datagramsLost;
      header.sequence = group.sequence++;
      header.columns = static_cast<std::uint16_t>(group.columns);
      header.firstColumn = static_cast<std::uint16_t>(group.firstColumn);
      header.published = Now();
      // The group's columns go straight from the block into the message.
      zmq::message_t body(hub::RowsBodySize(header, group.entries.size(), filled[g].size()));
      std::span<std::uint8_t> bytes(static_cast<std::uint8_t*>(body.data()), body.size());
      hub::EncodeRowsFrame(bytes, header, group.entries, filled[g]);
      const std::size_t rowBytes = group.columns * sizeof(std::int16_t);
      for (std::uint64_t row = 0; row < block.rows; ++row) {
        std::memcpy(bytes.data() + hub::kRowsHeaderBytes + row * rowBytes,
                    k.block.data() + row * columns + group.firstColumn, rowBytes);
      }
      publisher_->Publish(group.topic, std::move(body));
    }
    k.rowsPublished.store(block.firstRow + block.rows);
    k.datagramsLost.store(deviceLoss);
  }

  std::size_t IndexOf(const KindServer& k) const {
    for (std::size_t i = 0; i < kinds_.size(); ++i) {
      if (kinds_[i].get() == &k) return i;
    }
    return 0;
  }

  void SendHeartbeat(bool ending) {
    const std::vector<std::uint8_t> body = hub::EncodeHeartbeat({description_.session, heartbeats_++, Now(), ending});
    publisher_->Publish(hub::kHeartbeatTopic, body);
  }

  Device device_;
  std::vector<std::string> endpoints_;
  std::vector<std::string> describeEndpoints_;
  std::string security_;
  bool keysCreated_ = false;
  hub::HubDescription description_;  // the serving thread's once it runs
  std::vector<std::unique_ptr<KindServer>> kinds_;
  std::unique_ptr<hub::HubPublisher> publisher_;
  std::uint64_t heartbeats_ = 0;
  std::atomic<bool> stopping_{false};
  mutable CriticalSection lock_;
  std::string failure_ GUARDED_BY(lock_);
  std::thread thread_;
};

Hub::Hub(const Device& device, const std::vector<std::string>& channels, const HubOptions& options)
    : impl_(std::make_unique<Impl>(device, channels, options)) {}
Hub::~Hub() = default;
const std::vector<std::string>& Hub::endpoints() const { return impl_->endpoints(); }
const std::vector<std::string>& Hub::describeEndpoints() const { return impl_->describeEndpoints(); }
const std::string& Hub::security() const { return impl_->security(); }
bool Hub::keysCreated() const { return impl_->keysCreated(); }
HubStatus Hub::Status() const { return impl_->Status(); }
std::string Hub::failure() const { return impl_->failure(); }

}  // namespace tavro
