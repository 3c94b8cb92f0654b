#include "sdk/device_row_source.h"

#include <algorithm>
#include <cmath>

#include "device/tavro_device.h"
#include "foundation/critical_section.h"
#include "foundation/exceptions.h"
#include "modules/channel_columns.h"
#include "modules/channel_identifiers.h"
#include "modules/tavro_channel.h"
#include "streaming/data_buffer.h"
#include "streaming/data_session.h"
#include "streaming/input_streaming.h"
#include "tavro/error.h"

namespace tavro {
namespace {

// Buffers taken from the streaming process under one hold of the data path's lock (never the
// session lock, which a control exchange on another thread may hold for as long as the device
// takes to answer); they are placed after the lock is left, so that the network thread is not
// kept from re-arming receives.
constexpr std::uint32_t kBuffersPerBatch = 512;
// A stream that lags this far behind the others is filled; a buffer this far ahead is not trusted.
constexpr double kLagSeconds = 2;
constexpr double kJumpSeconds = 60;

bool IsPanelAnalogInput(const InputStreaming& process) {
  const std::vector<TavroChannel*>& channels = process.channels();
  return !channels.empty() && dynamic_cast<const PanelAnalogInputChannel*>(channels.front()) != nullptr;
}

}  // namespace

std::vector<StreamLayout> StreamLayoutOf(const InputStreaming& process) {
  std::vector<StreamLayout> layout;
  for (const TavroChannel* channel : process.channels()) {
    layout.push_back({channel->ID(), static_cast<unsigned>(ChannelColumnNames(*channel).size())});
  }
  return layout;
}

RecordingEngineOptions EngineOptionsOf(const InputStreaming& process) {
  RecordingEngineOptions options;
  // The front-panel stream's time stamp counts every sample of its 32-input frames.
  options.ticksPerRow = IsPanelAnalogInput(process) ? kPanelAnalogInputs : 1;
  const double rate = process.SampleRate();
  options.maxLagRows = static_cast<std::uint64_t>(std::ceil(rate * kLagSeconds));
  options.maxJumpRows = static_cast<std::uint64_t>(std::ceil(rate * kJumpSeconds));
  return options;
}

DeviceRowSource::DeviceRowSource(InputStreaming& process)
    : process_(process),
      layout_(StreamLayoutOf(process)),
      options_(EngineOptionsOf(process)),
      rowsPerSecond_(process.SampleRate()),
      streamOfId_(kChannelIdentifierCount, -1) {
  for (std::size_t i = 0; i < layout_.size(); ++i) streamOfId_[layout_[i].id] = static_cast<std::int32_t>(i);
  batch_.reserve(kBuffersPerBatch);
}

DeviceRowSource::~DeviceRowSource() = default;

void DeviceRowSource::Refresh() {
  options_ = EngineOptionsOf(process_);
  rowsPerSecond_ = process_.SampleRate();
}

Collected DeviceRowSource::Collect(std::chrono::milliseconds wait) {
  Collected collected;
  std::uint32_t queued = 0;
  try {
    queued = process_.WaitForData(static_cast<std::uint32_t>(std::clamp<std::int64_t>(wait.count(), 0, 0x7FFFFFFF)));
  } catch (const FailedReceive& e) {
    ++collected.failedReceives;  // that datagram is lost; the ones after it come with the next call
    collected.lastFailure = e.message();
    return collected;
  } catch (const MzException& e) {
    throw DeviceLost(e.message());  // the session's data path has failed: nothing more comes
  }
  if (queued == 0) return collected;
  CriticalSection::Guard hold(DataPathOf(process_.device()).lock);
  for (queued = std::min(queued, kBuffersPerBatch); queued > 0; --queued) {
    try {
      std::unique_ptr<DataBuffer> buffer = process_.FetchNextBuffer();
      if (stale_ > 0) {
        --stale_;  // queued before the run began
        continue;
      }
      batch_.push_back(std::move(buffer));
    } catch (const FailedReceive& e) {
      ++collected.failedReceives;
      collected.lastFailure = e.message();
    } catch (const InternalError& e) {
      ++collected.failedReceives;  // a front-panel buffer that is not whole frames, handed back
      collected.lastFailure = e.message();
    } catch (const MzException& e) {
      throw DeviceLost(e.message());
    }
  }
  collected.items = batch_.size();
  return collected;
}

void DeviceRowSource::Place(RecordingEngine& engine, std::int64_t arrival) {
  for (const std::unique_ptr<DataBuffer>& buffer : batch_) {
    const ReceiveRequest& request = buffer->request();
    const std::int32_t stream = request.streamId < streamOfId_.size() ? streamOfId_[request.streamId] : -1;
    if (stream >= 0) engine.Add(static_cast<std::size_t>(stream), request.timestamp, {request.Payload(), buffer->DataSize()}, arrival);
  }
}

void DeviceRowSource::Release() { batch_.clear(); }

void DeviceRowSource::Restart() {
  batch_.clear();
  stale_ = 0;
}

void DeviceRowSource::DrainQueued(InputStreaming& process) {
  for (int failures = 0; failures < 64;) {
    try {
      if (process.BuffersAcquired() == 0) return;
      process.FetchNextBuffer();  // handed back at once
    } catch (const InternalError&) {
      // A front-panel buffer that is not whole frames: already handed back.
    } catch (const FailedReceive&) {
      ++failures;  // a datagram of the earlier run; its buffer is received into again
    }
  }
}

}  // namespace tavro
