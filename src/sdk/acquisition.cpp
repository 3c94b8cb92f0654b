#include "tavro/acquisition.h"

#include <algorithm>
#include <cmath>

#include "foundation/wide_text.h"
#include "modules/channel_identifiers.h"
#include "modules/tavro_channel.h"
#include "modules/tavro_module.h"
#include "sdk/component_errors.h"
#include "sdk/device_impl.h"
#include "sdk/streaming_process.h"
#include "streaming/data_buffer.h"
#include "streaming/data_session.h"
#include "streaming/input_streaming.h"

namespace tavro {
namespace {

// Buffers taken from the streaming process under one hold of the data path's lock (never the
// session lock, which a control exchange on another thread may hold for as long as the device
// takes to answer); they are placed after the lock is left, so that the network thread is not kept
// from re-arming receives.
constexpr std::size_t kBuffersPerBatch = 512;
// A stream that lags this far behind the others is filled; a buffer this far ahead is not trusted.
constexpr double kLagSeconds = 2;
constexpr double kJumpSeconds = 60;
constexpr std::int32_t kNoStream = -1;
// The payload type byte of unsigned samples (the digital ports' by default).
constexpr std::uint8_t kUnsignedPayloadType = 0x61;

std::int64_t MicrosecondsSinceEpoch(HostTime time) {
  return std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
}

std::uint32_t MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(left.count(), 0, 0x7FFFFFFF));
}

// "(Headstage1 has ai1 to ai64)": what a module offers, for a channel it refused.
std::string ChannelRange(const std::string& module, const NameList& names) {
  if (names.empty()) return "(" + module + " has no channels)";
  std::string first = Utf8FromWide(names.front());
  if (names.size() == 1) return "(" + module + " has " + first + ")";
  return "(" + module + " has " + first + " to " + Utf8FromWide(names.back()) + ")";
}

}  // namespace

class Acquisition::Impl {
 public:
  enum class Reading { Undecided, Blocks, Buffers };

  Impl(const Device& device, const std::vector<std::string>& arguments) : device_(device.impl()) {
    ChannelSelection selection = ParseChannelSelection(arguments);
    kind_ = selection.kind;
    CriticalSection::Guard hold(device_->lock());
    std::vector<std::string> qualified;
    for (const ModuleChannels& entry : selection.modules) {
      std::unique_ptr<TavroModule> module = device_->OpenModule(entry.module);
      std::vector<std::string> names = entry.channels;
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
    process_ = WithComponentText(qualified[0], [&] { return CreateStreamingProcess(kind_, *channels_[0]); });
    for (std::size_t i = 1; i < channels_.size(); ++i) {
      WithComponentText(qualified[i], [&] { process_->AddChannel(*channels_[i]); });
    }
    streamOfId_.assign(kChannelIdentifierCount, kNoStream);
    for (std::size_t i = 0; i < channels_.size(); ++i) {
      const std::uint16_t id = channels_[i]->ID();
      streamOfId_[id] = static_cast<std::int32_t>(i);
      if (kind_ == AcquisitionKind::PanelAnalogInput) {
        streams_.push_back({id, 32});
        for (int input = 1; input <= 32; ++input) names_.push_back("PanelAnalogInput/ai" + std::to_string(input));
      } else {
        streams_.push_back({id, 1});
        names_.push_back(qualified[i]);
      }
    }
    buffersPerStream_.assign(streams_.size(), 0);
    batch_.reserve(kBuffersPerBatch);
  }

  ~Impl() {
    batch_.clear();
    CriticalSection::Guard hold(device_->lock());
    process_.reset();  // stops it if running; the channels go after it
  }

  AcquisitionKind kind() const { return kind_; }
  const std::vector<std::string>& names() const { return names_; }
  const std::vector<StreamLayout>& streams() const { return streams_; }
  std::size_t columns() const { return names_.size(); }
  SampleType sampleType() const {
    return kind_ == AcquisitionKind::PanelDigitalIO ? SampleType::UInt16 : SampleType::Int16;
  }

  // Only this acquisition's own SetRate changes the rate, and calls on one acquisition never
  // overlap: no lock is needed, and a read that asks for it (its first) does not wait for a control
  // exchange that another thread holds the session lock for.
  Rate rate() const { return {process_->SampleRateNum(), process_->SampleRateDen()}; }

  void SetRate(double hertz) {
    if (kind_ != AcquisitionKind::PanelAnalogInput) {
      if (hertz == 25000) return;
      throw Error("headstages and digital ports run at 25000 Hz only; only the front-panel analog input takes another rate");
    }
    CriticalSection::Guard hold(device_->lock());
    WithComponentText([&] { process_->SetSampleRate(hertz); });
  }

  void Start() {
    CriticalSection::Guard hold(device_->lock());
    // What the last run left unread goes back to the network thread: a new run starts afresh.
    for (;;) {
      try {
        if (process_->BuffersAcquired() == 0) break;
        process_->FetchNextBuffer();
      } catch (const InternalError&) {
        // A front-panel buffer that is not whole frames: already handed back.
      } catch (const MzException& e) {
        if (!IsFailedReceive(e)) throw Error(e.message());
      }
    }
    WithComponentText([&] { process_->Start(); });
    running_ = true;
    process_->SetPacketsLost(0);
    engine_.reset();
    queued_ = 0;
    buffersPerStream_.assign(streams_.size(), 0);
    failedReceives_ = 0;
    lastFailure_.clear();
    firstArrival_.reset();
  }

  void Stop() {
    CriticalSection::Guard hold(device_->lock());
    WithComponentText([&] { process_->Stop(); });
    running_ = false;
  }

  bool running() const { return running_; }

  template <typename Sample>
  Block Read(std::span<Sample> out, std::uint64_t rows, std::chrono::milliseconds timeout) {
    Decide(Reading::Blocks);
    if (out.size() / columns() < rows) throw Error("the block holds fewer samples than rows x columns");
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    RecordingEngine& engine = Engine();
    while (engine.RowsReady() < rows && Pump(deadline)) {
    }
    BlockInfo info = engine.Take(out, rows);
    Block block;
    block.rows = info.rows;
    block.firstRow = info.firstRow;
    block.timestamp = info.timestamp;
    block.arrival = HostTime(std::chrono::duration_cast<HostTime::duration>(std::chrono::microseconds(info.arrival)));
    block.filled = std::move(info.filled);
    return block;
  }

  void FillTo(std::uint64_t rows) {
    Decide(Reading::Blocks);
    Engine().FillTo(rows, MicrosecondsSinceEpoch(std::chrono::system_clock::now()));
  }

  std::optional<Buffer> NextBuffer(std::chrono::milliseconds timeout) {
    Decide(Reading::Buffers);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (queued_ == 0) {
        queued_ = Wait(MillisecondsUntil(deadline));
        if (queued_ == 0) {
          if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
          continue;  // a failed receive: one datagram lost, the wait goes on
        }
      }
      std::unique_ptr<DataBuffer> buffer = FetchOne();
      if (!buffer) continue;
      const std::size_t stream = static_cast<std::size_t>(streamOfId_[buffer->request().streamId]);
      NoteArrival(stream, std::chrono::system_clock::now());
      return Buffer(device_, std::move(buffer), stream);
    }
  }

  std::uint64_t DatagramsLost() const {
    if (engine_) return engine_->DatagramsLost();
    return process_->packetsLost();
  }

  StreamStatus Status(std::size_t stream) const {
    if (stream >= streams_.size()) throw Error("the acquisition has no stream " + std::to_string(stream));
    StreamStatus status;
    status.id = streams_[stream].id;
    status.buffers = buffersPerStream_[stream];
    {
      // Repeated and old datagrams never reach the acquisition: the session's sequence check
      // refuses them, and counts their samples.
      DataSession& session = DataPathOf(device_->session());
      CriticalSection::Guard hold(session.lock);
      status.rowsDropped = session.streamTable[status.id].refusedSamples / streams_[stream].columns;
    }
    if (engine_) {
      StreamFigures figures = engine_->figures(stream);
      status.rowsDelivered = figures.rowsDelivered;
      status.rowsFilled = figures.rowsFilled;
      status.datagramsLost = figures.datagramsLost;
      status.rowsDropped += figures.rowsDropped;
    }
    return status;
  }

  std::uint64_t failedReceives() const { return failedReceives_; }
  const std::string& lastFailure() const { return lastFailure_; }
  std::optional<HostTime> firstArrival() const { return firstArrival_; }

 private:
  void Decide(Reading reading) {
    if (reading_ == Reading::Undecided) reading_ = reading;
    if (reading_ != reading) {
      throw Error(reading_ == Reading::Blocks ? "this acquisition is read by blocks (Read), not buffer by buffer"
                                              : "this acquisition is read buffer by buffer (NextBuffer), not by blocks");
    }
  }

  RecordingEngine& Engine() {
    if (!engine_) {
      const Rate r = rate();
      RecordingEngineOptions options;
      options.ticksPerRow = kind_ == AcquisitionKind::PanelAnalogInput ? 32 : 1;
      options.maxLagRows = static_cast<std::uint64_t>(std::ceil(r.hertz() * kLagSeconds));
      options.maxJumpRows = static_cast<std::uint64_t>(std::ceil(r.hertz() * kJumpSeconds));
      engine_.emplace(streams_, options);
    }
    return *engine_;
  }

  // Waits (without a lock) for buffers of this acquisition, at most `milliseconds`;
  // returns how many are queued, 0 when that time passed or when one datagram's receive failed
  // (counted).
  std::uint32_t Wait(std::uint32_t milliseconds) {
    try {
      return process_->WaitForData(milliseconds);
    } catch (const MzException& e) {
      if (!IsFailedReceive(e)) throw Error(e.message());
      NoteFailure(e);
      return 0;
    }
  }

  // The oldest queued buffer, or none when it was refused (counted). REQUIRES: queued_ > 0.
  std::unique_ptr<DataBuffer> FetchOne() {
    --queued_;
    try {
      return process_->FetchNextBuffer();
    } catch (const InternalError& e) {
      NoteFailure(e);  // a front-panel buffer that is not whole frames, already handed back
    } catch (const MzException& e) {
      if (!IsFailedReceive(e)) throw Error(e.message());
      NoteFailure(e);
    }
    return nullptr;
  }

  // Waits for buffers, takes a batch and places it in the engine; false once the time passed.
  bool Pump(std::chrono::steady_clock::time_point deadline) {
    std::uint32_t queued = Wait(MillisecondsUntil(deadline));
    if (queued == 0) return std::chrono::steady_clock::now() < deadline;  // a failed receive: go on
    {
      CriticalSection::Guard hold(DataPathOf(device_->session()).lock);
      queued_ = std::min<std::uint32_t>(queued, kBuffersPerBatch);
      while (queued_ > 0) {
        if (std::unique_ptr<DataBuffer> buffer = FetchOne()) batch_.push_back(std::move(buffer));
      }
    }
    const HostTime now = std::chrono::system_clock::now();
    const std::int64_t arrival = MicrosecondsSinceEpoch(now);
    for (std::unique_ptr<DataBuffer>& buffer : batch_) {
      const ReceiveRequest& request = buffer->request();
      const std::size_t stream = static_cast<std::size_t>(streamOfId_[request.streamId]);
      NoteArrival(stream, now);
      engine_->Add(stream, request.timestamp, {request.Payload(), buffer->DataSize()}, arrival);
    }
    batch_.clear();  // the receive buffers go back to the network thread
    return true;
  }

  void NoteArrival(std::size_t stream, HostTime now) {
    ++buffersPerStream_[stream];
    if (!firstArrival_) firstArrival_ = now;
  }

  void NoteFailure(const MzException& e) {
    ++failedReceives_;
    lastFailure_ = e.message();
  }

  std::shared_ptr<Device::Impl> device_;
  AcquisitionKind kind_ = AcquisitionKind::Headstage;
  // Declared before the process, which must go first: it reads their identifiers when it goes.
  std::vector<std::unique_ptr<TavroChannel>> channels_;
  std::unique_ptr<InputStreaming> process_;
  std::vector<std::string> names_;
  std::vector<StreamLayout> streams_;
  std::vector<std::int32_t> streamOfId_;  // stream identifier -> position in streams_
  Reading reading_ = Reading::Undecided;
  bool running_ = false;
  std::optional<RecordingEngine> engine_;
  std::vector<std::unique_ptr<DataBuffer>> batch_;
  std::uint32_t queued_ = 0;  // buffers the last wait found queued and not yet fetched
  std::vector<std::uint64_t> buffersPerStream_;
  std::uint64_t failedReceives_ = 0;
  std::string lastFailure_;
  std::optional<HostTime> firstArrival_;
};

Acquisition::Acquisition(const Device& device, const std::vector<std::string>& channels)
    : impl_(std::make_unique<Impl>(device, channels)) {}
Acquisition::~Acquisition() = default;
Acquisition::Acquisition(Acquisition&&) noexcept = default;
Acquisition& Acquisition::operator=(Acquisition&&) noexcept = default;

AcquisitionKind Acquisition::kind() const { return impl_->kind(); }
const std::vector<std::string>& Acquisition::channelNames() const { return impl_->names(); }
std::size_t Acquisition::columns() const { return impl_->columns(); }
const std::vector<StreamLayout>& Acquisition::streams() const { return impl_->streams(); }
SampleType Acquisition::sampleType() const { return impl_->sampleType(); }
Rate Acquisition::rate() const { return impl_->rate(); }
void Acquisition::SetRate(double hertz) { impl_->SetRate(hertz); }
void Acquisition::Start() { impl_->Start(); }
void Acquisition::Stop() { impl_->Stop(); }
bool Acquisition::running() const { return impl_->running(); }
Block Acquisition::Read(std::span<std::int16_t> out, std::uint64_t rows, std::chrono::milliseconds timeout) {
  return impl_->Read(out, rows, timeout);
}
Block Acquisition::Read(std::span<std::uint16_t> out, std::uint64_t rows, std::chrono::milliseconds timeout) {
  return impl_->Read(out, rows, timeout);
}
void Acquisition::FillTo(std::uint64_t rows) { impl_->FillTo(rows); }
std::optional<Buffer> Acquisition::NextBuffer(std::chrono::milliseconds timeout) { return impl_->NextBuffer(timeout); }
std::uint64_t Acquisition::DatagramsLost() const { return impl_->DatagramsLost(); }
StreamStatus Acquisition::Status(std::size_t stream) const { return impl_->Status(stream); }
std::uint64_t Acquisition::FailedReceives() const { return impl_->failedReceives(); }
const std::string& Acquisition::LastReceiveFailure() const { return impl_->lastFailure(); }
std::optional<HostTime> Acquisition::FirstArrival() const { return impl_->firstArrival(); }

Buffer::Buffer(std::shared_ptr<void> session, std::unique_ptr<DataBuffer> buffer, std::size_t stream)
    : session_(std::move(session)), buffer_(std::move(buffer)), stream_(stream) {}
Buffer::Buffer(Buffer&&) noexcept = default;
Buffer& Buffer::operator=(Buffer&&) noexcept = default;
Buffer::~Buffer() = default;
std::uint16_t Buffer::streamId() const { return static_cast<std::uint16_t>(buffer_->request().streamId); }
std::uint32_t Buffer::timestamp() const { return buffer_->request().timestamp; }
std::uint16_t Buffer::sequence() const { return buffer_->request().sequence; }
bool Buffer::continued() const { return buffer_->request().continued; }
SampleType Buffer::sampleType() const {
  return buffer_->request().payloadType == kUnsignedPayloadType ? SampleType::UInt16 : SampleType::Int16;
}
std::span<const std::int16_t> Buffer::samples() const {
  return {reinterpret_cast<const std::int16_t*>(buffer_->request().Payload()), buffer_->DataSize() / 2};
}
std::span<const std::uint16_t> Buffer::unsignedSamples() const {
  return {reinterpret_cast<const std::uint16_t*>(buffer_->request().Payload()), buffer_->DataSize() / 2};
}

}  // namespace tavro
