/*
 * Runs one acquisition on a device session. The constructor opens the selected channels and builds
 * a streaming process from them; after that, data leave either as rows through the row source or
 * buffer by buffer through NextBuffer. Opening, changing the rate, starting, stopping and closing
 * hold the session lock, while the reading calls do without it. NextBuffer keeps in queued_ how
 * many buffers the last wait announced, and Start resets that count together with the queue.
 * Component failures are turned into tavro errors, with the channel named where one is at fault.
 */
#include "sdk/device_acquisition.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "foundation/deadline.h"
#include "foundation/wide_text.h"
#include "modules/channel_columns.h"
#include "modules/channel_identifiers.h"
#include "modules/tavro_channel.h"
#include "modules/tavro_module.h"
#include "sdk/component_errors.h"
#include "streaming/data_buffer.h"
#include "streaming/data_session.h"
#include "streaming/input_streaming.h"
#include "streaming/panel_analog_input_acquisition_rate.h"
#include "streaming/streaming_process_factory.h"

namespace tavro {
namespace {

constexpr double kFixedRate = 25000;

// "(Headstage1 has ai1 to ai64)": what a module offers, for a channel it refused.
std::string ChannelRange(const std::string& module, const NameList& names) {
  // This return comes first because front and back below need a list that is not empty.
  if (names.empty()) return "(" + module + " has no channels)";
  std::string first = Utf8FromWide(names.front());
  if (names.size() == 1) return "(" + module + " has " + first + ")";
  return "(" + module + " has " + first + " to " + Utf8FromWide(names.back()) + ")";
}

// %g keeps six significant digits and drops trailing zeros, so 73664.8 prints as it is and 1000000
// as 1e+06.
std::string Hertz(double hertz) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", hertz);
  return text;
}

// A deadline already past gives 0 rather than a negative number that would turn into a huge
// unsigned wait. The upper bound is about 24.8 days.
std::uint32_t MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(left.count(), 0, 0x7FFFFFFF));
}

}  // namespace

DeviceAcquisition::DeviceAcquisition(std::shared_ptr<DeviceSession> device, const ChannelSelection& selection)
    : device_(std::move(device)), kind_(selection.kind) {
  // Held to the end of the constructor, so no other holder of the session lock comes between
  // opening the channels and building the process.
  CriticalSection::Guard hold(device_->lock());
  std::vector<std::string> qualified;
  for (const ModuleChannels& entry : selection.modules) {
    std::unique_ptr<TavroModule> module = device_->OpenModule(entry.module);
    std::vector<std::string> names = entry.channels;
    // An entry without names means the whole module, so the list comes from the module itself.
    if (names.empty()) {
      for (const std::wstring& name : module->Channels()) names.push_back(Utf8FromWide(name));
    }
    for (const std::string& name : names) {
      std::string full = QualifiedChannelName(entry.module, name);
      std::wstring wide = WideFromUtf8(name);
      try {
        channels_.push_back(module->OpenChannel(wide.c_str()));
      } catch (const MzException& e) {
        throw Error(full + ": " + e.message() + " " + ChannelRange(entry.module, module->Channels()));
      }
      qualified.push_back(full);
    }
  }
  // The process is created from the first channel and the rest are added to it. The qualified list
  // grew in step with channels_, so the same index names the channel in an error.
  process_ = WithComponentText(qualified[0], [&] { return CreateStreamingProcess(*channels_[0]); });
  for (std::size_t i = 1; i < channels_.size(); ++i) {
    WithComponentText(qualified[i], [&] { process_->AddChannel(*channels_[i]); });
  }
  rows_ = std::make_unique<DeviceRowSource>(*process_);
  streams_ = rows_->Layout();
  // A table indexed by stream identifier, with -1 where this acquisition has no such stream. If
  // the second channel opened has identifier 40, entry 40 holds 1.
  streamOfId_.assign(kChannelIdentifierCount, -1);
  for (std::size_t i = 0; i < channels_.size(); ++i) {
    streamOfId_[channels_[i]->ID()] = static_cast<std::int32_t>(i);
    // One channel may supply several columns, so names_ can be longer than channels_.
    for (const std::wstring& name : ChannelColumnNames(*channels_[i])) names_.push_back(Utf8FromWide(name));
  }
}

DeviceAcquisition::~DeviceAcquisition() {
  // The row source was built on the process, so it must go before the process does.
  rows_.reset();
  CriticalSection::Guard hold(device_->lock());
  process_.reset();  // stops it if running; the channels go after it
}

// Only this acquisition's own SetRate changes the rate, and its calls never overlap: no lock is
// needed, so that a read that asks for the rate does not wait for a control exchange that another
// thread holds the session lock for.
Rate DeviceAcquisition::rate() const { return {process_->SampleRateNum(), process_->SampleRateDen()}; }

void DeviceAcquisition::SetRate(double hertz) {
  if (kind_ != AcquisitionKind::PanelAnalogInput) {
    if (hertz == kFixedRate) return;
    throw InvalidArgument(
        "headstages and digital ports run at 25000 Hz only; only the front-panel analog input takes another rate");
  }
  // Rounds the clock ratio to the nearest whole divider, so the range check below applies to the
  // divider and not to the requested rate.
  const double divider = std::floor(PanelAnalogInputRate::kPanelClockHz / hertz + 0.5);
  // Written as a negated "in range" test because comparisons with NaN are false, which makes NaN
  // fail here. A rate of 0 gives an infinite divider and is refused too, all before the lock is
  // taken or the process touched.
  if (!std::isfinite(hertz) || !(divider >= PanelAnalogInputRate::kSmallestDivider &&
                                 divider <= PanelAnalogInputRate::kLargestDivider)) {
    throw InvalidArgument("the front-panel analog input runs at 610.35 Hz to 73664.8 Hz, not " + Hertz(hertz) + " Hz");
  }
  CriticalSection::Guard hold(device_->lock());
  WithComponentText([&] { process_->SetSampleRate(hertz); });
  rows_->Refresh();  // the engine's limits follow the rate
}

void DeviceAcquisition::Start() {
  CriticalSection::Guard hold(device_->lock());
  // What the last run left unread goes back to the network thread: a new run starts afresh.
  WithComponentText([&] { DeviceRowSource::DrainQueued(*process_); });
  rows_->Restart();
  // The buffers this counted have just been drained; a leftover count would make NextBuffer fetch
  // without waiting.
  queued_ = 0;
  WithComponentText([&] { process_->Start(); });
  // SequenceLoss reads this counter, so losses of an earlier run are not carried into this one.
  process_->SetPacketsLost(0);
}

void DeviceAcquisition::Stop() {
  CriticalSection::Guard hold(device_->lock());
  WithComponentText([&] { process_->Stop(); });
}

NextBufferResult DeviceAcquisition::NextBuffer(std::chrono::milliseconds timeout) {
  NextBufferResult result;
  // The cap of a year keeps a very large timeout from overflowing the clock's time point. The
  // deadline is set once, so failed receives do not extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::min<std::chrono::milliseconds>(timeout, std::chrono::hours(24 * 365));
  for (;;) {
    // Waits only when the announced buffers are used up. If a wait reports 3, this call takes one
    // and the next two calls go straight to fetching.
    if (queued_ == 0) {
      try {
        queued_ = process_->WaitForData(MillisecondsUntil(deadline));
      } catch (const FailedReceive& e) {
        ++result.failedReceives;  // one datagram lost; the wait goes on
        result.lastFailure = e.message();
        continue;
      } catch (const MzException& e) {
        throw DeviceLost(e.message());
      }
      // The time has passed without data: buffer stays null, but failures counted on the way are
      // still reported.
      if (queued_ == 0) return result;
    }
    // Counted down before the fetch, so a fetch that throws has used up its place and the loop
    // moves on to the next buffer.
    --queued_;
    try {
      std::unique_ptr<DataBuffer> buffer = process_->FetchNextBuffer();  // under the data path's lock
      // The identifier is read before the buffer is moved into the result, as the local pointer is
      // null afterwards.
      result.stream = static_cast<std::size_t>(streamOfId_[buffer->request().streamId]);
      result.buffer = std::move(buffer);
      return result;
    } catch (const FailedReceive& e) {
      ++result.failedReceives;
      result.lastFailure = e.message();
    } catch (const InternalError& e) {
      ++result.failedReceives;  // a front-panel buffer that is not whole frames, already handed back
      result.lastFailure = e.message();
    } catch (const MzException& e) {
      throw Error(e.message());
    }
  }
}

std::uint64_t DeviceAcquisition::SequenceLoss() const { return process_->packetsLost(); }

std::uint64_t DeviceAcquisition::RowsRefused(std::size_t stream) const {
  // Takes the data path's lock, not the session's, since the counter lives in the data session's
  // stream table.
  DataSession& session = DataPathOf(device_->session());
  CriticalSection::Guard hold(session.lock);
  // The table counts samples, one per column, so 640 refused samples in a stream of 64 columns are
  // 10 rows. The argument is a position in streams_, not a stream identifier.
  return session.streamTable[streams_[stream].id].refusedSamples / streams_[stream].columns;
}

}  // namespace tavro
