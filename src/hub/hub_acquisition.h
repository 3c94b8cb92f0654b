#pragma once
// HubAcquisition: an acquisition's channels read from a hub rather than from the device: any
// subset of the channels the hub serves, of one kind, in the order named. Start subscribes to the
// groups that hold them; the reading loop (sdk/live_reader.h) reads them as it reads a device's,
// through the RowSource below, so that blocks, overrun and errors are the same.
//
// Rows. Row 0 is the first row that every group subscribed delivered (a consumer that joins late
// starts at the hub's newest rows). Rows the device lost come as the hub passed them on: zeros,
// filled, with the device's datagram counts. Rows of a group that this consumer did not get (it
// fell behind, and the hub dropped its messages) are given up for every column, taken as zeros
// and listed as overrun, as rows a reader was too slow for.
//
// Thread safety: as AcquisitionSource; the reading loop's thread alone calls the RowSource.
#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "hub/hub_session.h"
#include "hub/hub_subscription.h"
#include "sdk/acquisition_source.h"

namespace tavro::hub {

// Where one of the acquisition's streams lies in the hub's messages.
struct StreamPlace {
  unsigned group = 0;        // its topic's group within the kind
  std::size_t entry = 0;     // its entry in that group's stream table
  unsigned column = 0;       // its first column within the group's messages
};

class HubRowSource final : public RowSource, private HubSubscription::Handler {
 public:
  HubRowSource(std::vector<StreamLayout> streams, std::vector<StreamPlace> places, RecordingEngineOptions options,
               double rowsPerSecond);

  std::vector<StreamLayout> Layout() const override { return streams_; }
  RecordingEngineOptions EngineOptions() const override { return options_; }
  double RowsPerSecond() const override { return rowsPerSecond_; }
  Collected Collect(std::chrono::milliseconds wait) override;
  void Place(RecordingEngine& engine, std::int64_t arrival) override;
  void Release() override {}
  void Restart() override;
  std::optional<std::uint64_t> DatagramsLost(std::size_t stream) const override;

  // A new run reads from `subscription` (made by Start, with the groups subscribed); none: the
  // run was stopped, Collect gathers nothing.
  void Attach(std::shared_ptr<HubSubscription> subscription, Kind kind);
  void Detach() { stopped_.store(true); }

 private:
  // One message's rows of one group, kept until every group has reached them.
  struct Pending {
    std::uint64_t firstRow = 0;
    std::uint64_t rows = 0;
    unsigned columns = 0;
    std::uint32_t timestamp = 0;
    std::int64_t rowTime = 0;
    std::vector<std::uint16_t> samples;
    std::vector<StreamEntry> streams;
    std::vector<FilledEntry> filled;
    std::uint64_t end() const { return firstRow + rows; }
  };

  void OnRows(const RowsMessage& message, unsigned group, std::int64_t received) override;
  void OnMissed(const MissedRows&) override {}
  // Places rows [next_, end) of every stream from its group's first pending message, but for the
  // rows the device lost, which the engine fills.
  void PlaceSpan(RecordingEngine& engine, std::uint64_t end);

  const std::vector<StreamLayout> streams_;
  const std::vector<StreamPlace> places_;
  const RecordingEngineOptions options_;
  const double rowsPerSecond_;
  std::vector<unsigned> groups_;                 // the groups subscribed, in order
  std::vector<std::size_t> slotOfGroup_;         // group -> index into pending_ (or npos)
  std::shared_ptr<HubSubscription> subscription_;
  Kind kind_ = Kind::Headstage;
  std::atomic<bool> stopped_{true};
  std::vector<std::deque<Pending>> pending_;     // per subscribed group
  std::size_t gathered_ = 0;
  std::optional<std::uint64_t> start_;           // the hub's row that is this run's row 0
  std::uint64_t next_ = 0;                       // the hub's next row to place
  std::vector<std::uint64_t> deviceLoss_;        // per stream, as the last message placed said
};

class HubAcquisition final : public AcquisitionSource {
 public:
  // Refuses (tavro::InvalidArgument) channels the hub does not serve, naming what it serves.
  HubAcquisition(std::shared_ptr<HubSession> hub, const ChannelSelection& selection);

  AcquisitionKind kind() const override { return kind_; }
  const std::vector<std::string>& channelNames() const override { return names_; }
  const std::vector<StreamLayout>& streams() const override { return streams_; }
  Rate rate() const override { return {described_->rateNumerator, described_->rateDenominator}; }
  // Only the hub's own rate: a consumer cannot change the device.
  void SetRate(double hertz) override;
  void Start() override;
  void Stop() override { rows_->Detach(); }
  RowSource& rows() override { return *rows_; }
  std::string origin() const override { return "the hub at " + hub_->host(); }
  NextBufferResult NextBuffer(std::chrono::milliseconds timeout) override;
  std::uint64_t SequenceLoss() const override { return 0; }

 private:
  std::shared_ptr<HubSession> hub_;
  AcquisitionKind kind_ = AcquisitionKind::Headstage;
  const KindDescription* described_ = nullptr;
  std::vector<std::string> names_;
  std::vector<StreamLayout> streams_;
  std::vector<StreamPlace> places_;
  std::unique_ptr<HubRowSource> rows_;
};

}  // namespace tavro::hub
