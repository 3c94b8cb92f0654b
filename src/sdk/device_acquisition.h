#pragma once
// DeviceAcquisition: an acquisition's channels opened on a device session: the component's
// channels and the streaming process made from them (sdk/device_row_source.h reads it for the
// reading loop), or, for a reader of single buffers, the buffers straight from the process.
//
// Thread safety: tavro::Acquisition does not let calls overlap; each call takes the session's
// lock itself where it needs it, except the reading ones (NextBuffer, SequenceLoss, RowsRefused,
// and the row source's Collect), which take only the data path's, so that they never wait for
// another thread's control exchange.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/acquisition_source.h"
#include "sdk/device_row_source.h"
#include "sdk/device_session.h"

namespace tavro {

class InputStreaming;
class TavroChannel;

class DeviceAcquisition final : public AcquisitionSource {
 public:
  // Opens the channels and creates their streaming process (idle). Raises tavro::Error naming
  // the module or channel refused.
  DeviceAcquisition(std::shared_ptr<DeviceSession> device, const ChannelSelection& selection);
  // The process goes (stopped if running, its streams given back) under the session lock.
  ~DeviceAcquisition() override;

  AcquisitionKind kind() const override { return kind_; }
  const std::vector<std::string>& channelNames() const override { return names_; }
  const std::vector<StreamLayout>& streams() const override { return streams_; }
  Rate rate() const override;
  void SetRate(double hertz) override;
  void Start() override;
  void Stop() override;
  RowSource& rows() override { return *rows_; }
  std::string origin() const override { return "Tavro at " + device_->host(); }
  NextBufferResult NextBuffer(std::chrono::milliseconds timeout) override;
  std::uint64_t SequenceLoss() const override;
  std::uint64_t RowsRefused(std::size_t stream) const override;

 private:
  std::shared_ptr<DeviceSession> device_;
  AcquisitionKind kind_ = AcquisitionKind::Headstage;
  // Declared before the process, which must go first: it reads their identifiers when it goes.
  std::vector<std::unique_ptr<TavroChannel>> channels_;
  std::unique_ptr<InputStreaming> process_;
  std::unique_ptr<DeviceRowSource> rows_;
  std::vector<std::string> names_;
  std::vector<StreamLayout> streams_;
  std::vector<std::int32_t> streamOfId_;  // stream identifier -> position in streams_
  std::uint32_t queued_ = 0;  // buffers the last wait found queued and not yet fetched
};

}  // namespace tavro
