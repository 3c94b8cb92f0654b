/*
 * Gives the client an acquisition over an AcquisitionSource, read in one of two ways. By blocks, a
 * LiveReader works on the source's rows and serves Read, Latest and FillTo; buffer by buffer,
 * NextBuffer takes buffers straight from the source and the counts are kept here. The way is
 * settled before the first Start, and calls that belong to the other way throw. The public methods
 * forward to Impl through a check for moved-from objects, and each Buffer handed out shares
 * ownership of the device session.
 */
#include "tavro/acquisition.h"

#include <atomic>

#include "sdk/acquisition_source.h"
#include "sdk/device_impl.h"
#include "sdk/live_reader.h"
#include "streaming/data_buffer.h"
#include "tavro/error.h"

namespace tavro {
namespace {

// The payload type byte of unsigned samples (the digital ports' by default).
constexpr std::uint8_t kUnsignedPayloadType = 0x61;

// The cast turns microseconds into the clock's own tick, which differs between standard libraries.
HostTime HostTimeOf(std::int64_t microseconds) {
  return HostTime(std::chrono::duration_cast<HostTime::duration>(std::chrono::microseconds(microseconds)));
}

}  // namespace

// Owns the session share, the source and the reader, in that order of declaration: the source is
// opened through the session and the reader is built on the source's rows, so the initializers
// depend on it.
class Acquisition::Impl {
 public:
  // Blocks is the initial way; ReadBufferByBuffer can switch to Buffers, and nothing switches
  // back.
  enum class Reading { Blocks, Buffers };

  Impl(const Device& device, const std::vector<std::string>& channels)
      : device_(device.impl()),
        source_(device_->OpenAcquisition(ParseChannelSelection(channels))),
        reader_(std::make_unique<LiveReader>(source_->rows(), source_->origin())) {}

  // device_ is released only after this body, so the session is still held while the source
  // closes.
  ~Impl() {
    reader_.reset();  // its thread ends before the process goes
    source_.reset();  // stops the process if running and gives its streams back
  }

  const AcquisitionSource& source() const { return *source_; }
  std::size_t columns() const { return source_->channelNames().size(); }
  // Decided by the kind of acquisition alone, so it is known before data arrives;
  // Buffer::sampleType looks at the received payload type instead.
  SampleType sampleType() const {
    return source_->kind() == AcquisitionKind::PanelDigitalIO ? SampleType::UInt16 : SampleType::Int16;
  }
  Rate rate() const { return source_->rate(); }
  void SetRate(double hertz) { source_->SetRate(hertz); }

  void SetBufferSeconds(double seconds) {
    if (running_) throw Error("the buffer cannot be changed while the acquisition is running");
    reader_->SetBufferSeconds(seconds);
  }
  double bufferSeconds() const { return reader_->bufferSeconds(); }

  void ReadBufferByBuffer() {
    // Asking again is harmless even while running, because this return comes before the check that
    // refuses a change.
    if (reading_ == Reading::Buffers) return;
    // readByBlocks_ is set by a Start by blocks, by Read and by FillTo, and stays set after Stop.
    // Available, WaitAvailable and Latest do not set it, so the choice is still open after them.
    if (running_ || readByBlocks_) {
      throw Error("reading buffer by buffer is chosen before the first Start, and this acquisition is read by blocks");
    }
    reading_ = Reading::Buffers;
  }

  void Start() {
    // Comes first so that a failed start throws before running_ or the counts of the previous run
    // are touched.
    source_->Start();
    running_ = true;
    if (reading_ == Reading::Blocks) {
      readByBlocks_ = true;
      reader_->BeginRun();
    } else {
      // Counts are per run: they survive Stop for Status to read and are cleared by the next
      // Start.
      buffersPerStream_.assign(source_->streams().size(), 0);
      failedReceives_ = 0;
      lastFailure_.clear();
      firstArrival_.reset();
    }
  }

  void Stop() {
    // With the device lost, an Error from the source is swallowed so that running_ is still
    // cleared and the reader's run ended. In the other branch an error reaches the caller and
    // running_ stays true.
    if (reading_ == Reading::Blocks && running_ && reader_->Lost()) {
      try {
        source_->Stop();
      } catch (const Error&) {
        // The device is gone: its reads already said so.
      }
    } else {
      source_->Stop();
    }
    running_ = false;
    if (reading_ == Reading::Blocks) reader_->EndRun();
  }

  bool running() const { return running_; }
  // Reading buffer by buffer gives false here, since the reader is not consulted.
  bool lost() const { return reading_ == Reading::Blocks && reader_->Lost(); }

  std::uint64_t Available() const {
    Blocks();
    return reader_->Available();
  }

  std::uint64_t WaitAvailable(std::uint64_t rows, std::chrono::milliseconds timeout) {
    Blocks();
    return reader_->WaitAvailable(rows, timeout);
  }

  // Room is checked first, so a refused call does not settle the way of reading. The reader writes
  // 16-bit words into the caller's memory without converting them: the word 0xFFFF is 65535 in an
  // unsigned span and -1 in a signed one.
  template <typename Sample>
  Block Read(std::span<Sample> out, std::uint64_t rows, std::chrono::milliseconds timeout) {
    Blocks();
    CheckRoom(out.size(), rows);
    readByBlocks_ = true;
    return reader_->Read({reinterpret_cast<std::uint16_t*>(out.data()), out.size()}, rows, timeout);
  }

  // Same room check and reinterpretation as Read, but it leaves readByBlocks_ alone.
  template <typename Sample>
  Block Latest(std::span<Sample> out, std::uint64_t rows) {
    Blocks();
    CheckRoom(out.size(), rows);
    return reader_->Latest({reinterpret_cast<std::uint16_t*>(out.data()), out.size()}, rows);
  }

  void FillTo(std::uint64_t rows) {
    Blocks();
    readByBlocks_ = true;
    reader_->FillTo(rows);
  }

  std::optional<Buffer> NextBuffer(std::chrono::milliseconds timeout) {
    if (reading_ != Reading::Buffers) {
      throw Error("this acquisition is read by blocks (Read); call ReadBufferByBuffer() before Start to read it buffer by buffer");
    }
    NextBufferResult next = source_->NextBuffer(timeout);
    // Recorded before looking for a buffer, so failures during a wait that ends empty still count.
    // The last failure's text stays until a newer one replaces it.
    if (next.failedReceives > 0) {
      failedReceives_ += next.failedReceives;
      lastFailure_ = next.lastFailure;
    }
    if (!next.buffer) return std::nullopt;
    // The vector is empty until the first Start sizes it, hence the bound.
    if (next.stream < buffersPerStream_.size()) ++buffersPerStream_[next.stream];
    // This is the time the first buffer of the run was taken here, not a time carried by the
    // buffer.
    if (!firstArrival_) firstArrival_ = std::chrono::system_clock::now();
    // Passing device_ along lets the buffer outlive this acquisition with its session still held.
    return Buffer(device_, std::move(next.buffer), next.stream);
  }

  std::uint64_t DatagramsLost() const {
    return reading_ == Reading::Blocks ? reader_->DatagramsLost() : source_->SequenceLoss();
  }

  StreamStatus Status(std::size_t stream) const {
    const std::vector<StreamLayout>& streams = source_->streams();
    if (stream >= streams.size()) {
      throw InvalidArgument("the acquisition has no stream " + std::to_string(stream) + " (it has " +
                            std::to_string(streams.size()) + ")");
    }
    StreamStatus status;
    status.id = streams[stream].id;
    // Rows the source refused are the base, and the reader's own drops are added below: 10 refused
    // and 5 dropped give 15. Buffer by buffer, only the refused ones count.
    status.rowsDropped = source_->RowsRefused(stream);
    if (reading_ == Reading::Buffers) {
      // The fields not set in this branch keep StreamStatus's defaults, as they do when the reader
      // has no figures for the stream.
      status.buffers = stream < buffersPerStream_.size() ? buffersPerStream_[stream] : 0;
    } else if (std::optional<StreamFigures> figures = reader_->Figures(stream)) {
      status.buffers = figures->buffers;
      status.rowsDelivered = figures->rowsDelivered;
      status.rowsFilled = figures->rowsFilled;
      status.datagramsLost = figures->datagramsLost;
      status.rowsDropped += figures->rowsDropped;
    }
    return status;
  }

  std::uint64_t FailedReceives() const {
    return reading_ == Reading::Blocks ? reader_->FailedReceives() : failedReceives_;
  }
  std::string LastReceiveFailure() const {
    return reading_ == Reading::Blocks ? reader_->LastReceiveFailure() : lastFailure_;
  }
  std::optional<HostTime> FirstArrival() const {
    if (reading_ == Reading::Buffers) return firstArrival_;
    std::optional<std::int64_t> first = reader_->FirstArrival();
    if (!first) return std::nullopt;
    return HostTimeOf(*first);
  }
  // Not guarded by Blocks(): the reader exists in both ways of reading, so this can be asked in
  // either.
  std::uint64_t RowsOverrun() const { return reader_->RowsOverrun(); }
  std::vector<OverrunRange> Overruns() const { return reader_->Overruns(); }

 private:
  void Blocks() const {
    if (reading_ == Reading::Buffers) throw Error("this acquisition is read buffer by buffer (NextBuffer), not by blocks");
  }

  void CheckRoom(std::size_t samples, std::uint64_t rows) const {
    // Dividing avoids the overflow that rows x columns could have for a huge row count. With 32
    // columns, 100 samples have room for 3 whole rows, so asking for 4 is refused.
    if (samples / columns() < rows) throw InvalidArgument("the block holds fewer samples than rows x columns");
  }

  std::shared_ptr<Device::Impl> device_;
  std::unique_ptr<AcquisitionSource> source_;
  std::unique_ptr<LiveReader> reader_;
  Reading reading_ = Reading::Blocks;
  // Atomic, so another thread can ask whether the acquisition runs while Start or Stop changes it.
  std::atomic<bool> running_{false};
  std::atomic<bool> readByBlocks_{false};
  // Reading buffer by buffer:
  std::vector<std::uint64_t> buffersPerStream_;
  std::uint64_t failedReceives_ = 0;
  std::string lastFailure_;
  std::optional<HostTime> firstArrival_;
};

namespace {

// Moving an acquisition leaves its pointer null; going through here turns later use into an Error
// instead of a null dereference.
Acquisition::Impl& Checked(const std::unique_ptr<Acquisition::Impl>& impl) {
  if (!impl) throw Error("this tavro::Acquisition was moved from and has no channels");
  return *impl;
}

}  // namespace

Acquisition::Acquisition(const Device& device, const std::vector<std::string>& channels)
    : impl_(std::make_unique<Impl>(device, channels)) {}
// Defaulted here, where Impl is complete, because unique_ptr needs the full type to delete it.
// Move assignment also destroys the Impl it replaces, which closes that acquisition's source.
Acquisition::~Acquisition() = default;
Acquisition::Acquisition(Acquisition&&) noexcept = default;
Acquisition& Acquisition::operator=(Acquisition&&) noexcept = default;

AcquisitionKind Acquisition::kind() const { return Checked(impl_).source().kind(); }
const std::vector<std::string>& Acquisition::channelNames() const { return Checked(impl_).source().channelNames(); }
std::size_t Acquisition::columns() const { return Checked(impl_).columns(); }
const std::vector<StreamLayout>& Acquisition::streams() const { return Checked(impl_).source().streams(); }
SampleType Acquisition::sampleType() const { return Checked(impl_).sampleType(); }
Rate Acquisition::rate() const { return Checked(impl_).rate(); }
void Acquisition::SetRate(double hertz) { Checked(impl_).SetRate(hertz); }
void Acquisition::SetBufferSeconds(double seconds) { Checked(impl_).SetBufferSeconds(seconds); }
double Acquisition::bufferSeconds() const { return Checked(impl_).bufferSeconds(); }
void Acquisition::ReadBufferByBuffer() { Checked(impl_).ReadBufferByBuffer(); }
void Acquisition::Start() { Checked(impl_).Start(); }
void Acquisition::Stop() { Checked(impl_).Stop(); }
bool Acquisition::running() const { return Checked(impl_).running(); }
bool Acquisition::lost() const { return Checked(impl_).lost(); }
std::uint64_t Acquisition::Available() const { return Checked(impl_).Available(); }
std::uint64_t Acquisition::WaitAvailable(std::uint64_t rows, std::chrono::milliseconds timeout) {
  return Checked(impl_).WaitAvailable(rows, timeout);
}
Block Acquisition::Read(std::span<std::int16_t> out, std::uint64_t rows, std::chrono::milliseconds timeout) {
  return Checked(impl_).Read(out, rows, timeout);
}
Block Acquisition::Read(std::span<std::uint16_t> out, std::uint64_t rows, std::chrono::milliseconds timeout) {
  return Checked(impl_).Read(out, rows, timeout);
}
Block Acquisition::Latest(std::span<std::int16_t> out, std::uint64_t rows) { return Checked(impl_).Latest(out, rows); }
Block Acquisition::Latest(std::span<std::uint16_t> out, std::uint64_t rows) { return Checked(impl_).Latest(out, rows); }
void Acquisition::FillTo(std::uint64_t rows) { Checked(impl_).FillTo(rows); }
std::optional<Buffer> Acquisition::NextBuffer(std::chrono::milliseconds timeout) { return Checked(impl_).NextBuffer(timeout); }
std::uint64_t Acquisition::DatagramsLost() const { return Checked(impl_).DatagramsLost(); }
StreamStatus Acquisition::Status(std::size_t stream) const { return Checked(impl_).Status(stream); }
std::uint64_t Acquisition::FailedReceives() const { return Checked(impl_).FailedReceives(); }
std::string Acquisition::LastReceiveFailure() const { return Checked(impl_).LastReceiveFailure(); }
std::optional<HostTime> Acquisition::FirstArrival() const { return Checked(impl_).FirstArrival(); }
std::uint64_t Acquisition::RowsOverrun() const { return Checked(impl_).RowsOverrun(); }
std::vector<OverrunRange> Acquisition::Overruns() const { return Checked(impl_).Overruns(); }

// The session is held as shared_ptr<void> because the buffer only keeps it alive and never calls
// it.
Buffer::Buffer(std::shared_ptr<void> session, std::unique_ptr<DataBuffer> buffer, std::size_t stream)
    : session_(std::move(session)), buffer_(std::move(buffer)), stream_(stream) {}
Buffer::Buffer(Buffer&&) noexcept = default;
Buffer& Buffer::operator=(Buffer&&) noexcept = default;
Buffer::~Buffer() = default;

const DataBuffer& Buffer::Checked() const {
  if (!buffer_) throw Error("this tavro::Buffer was moved from and holds no buffer");
  return *buffer_;
}
// Channel identifiers end at 6437, so they fit 16 bits.
std::uint16_t Buffer::streamId() const { return static_cast<std::uint16_t>(Checked().request().streamId); }
std::uint32_t Buffer::timestamp() const { return Checked().request().timestamp; }
std::uint16_t Buffer::sequence() const { return Checked().request().sequence; }
bool Buffer::continued() const { return Checked().request().continued; }
SampleType Buffer::sampleType() const {
  return Checked().request().payloadType == kUnsignedPayloadType ? SampleType::UInt16 : SampleType::Int16;
}
// DataSize() is halved because a sample takes two bytes: 64 bytes give 32 samples. The span
// borrows the payload and ends with the DataBuffer; moving the Buffer passes that ownership on and
// leaves the span usable.
std::span<const std::int16_t> Buffer::samples() const {
  const DataBuffer& buffer = Checked();
  return {reinterpret_cast<const std::int16_t*>(buffer.request().Payload()), buffer.DataSize() / 2};
}
// The same bytes viewed as unsigned; neither accessor checks sampleType(), so the caller picks the
// one that fits.
std::span<const std::uint16_t> Buffer::unsignedSamples() const {
  const DataBuffer& buffer = Checked();
  return {reinterpret_cast<const std::uint16_t*>(buffer.request().Payload()), buffer.DataSize() / 2};
}

}  // namespace tavro
