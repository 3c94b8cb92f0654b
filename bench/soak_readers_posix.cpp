// The soak's readers through the SDK: tavro::Acquisition read by blocks or buffer by buffer.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <thread>

#include "soak_readers.h"
#include "tavro/acquisition.h"
#include "tavro/device.h"
#include "tavro/error.h"

namespace tavrosoak {
namespace {

// Longer than the two seconds a silent stream lags before it is filled, so that a consumer that
// pauses for less than the rest never loses rows.
constexpr double kBufferSeconds = 3;
// A block asks for at most this much time's rows.
constexpr double kLongestRead = 0.4;

std::vector<std::string> ChannelsOf(Kind kind) {
  switch (kind) {
    case Kind::Headstage: return {"Headstage1/ai1,ai2,ai17,ai64"};
    case Kind::PanelAnalog: return {"PanelAnalogInput"};
    case Kind::Digital: return {"PanelDigitalIO/port1-6"};
  }
  return {};
}

std::vector<SoakStream> StreamsOf(const tavro::Acquisition& a) {
  std::vector<SoakStream> streams;
  for (const tavro::StreamLayout& s : a.streams()) streams.push_back({s.id, s.columns});
  return streams;
}

// A front-panel row is a frame of 32 samples, so its time stamp moves by 32 per row; the other
// kinds move by 1. Take relies on this to step back from a block to row 0.
std::uint32_t TicksPerRow(Kind kind) { return kind == Kind::PanelAnalog ? 32 : 1; }

// Sleeps `seconds`, in slices, ending early once `stop` is set.
class BlockReader final : public SoakReader {
 public:
  BlockReader(const tavro::Device& device, Kind kind, unsigned seed)
      : acquisition_(device, ChannelsOf(kind)), ticksPerRow_(TicksPerRow(kind)), random_(seed) {
    acquisition_.SetBufferSeconds(kBufferSeconds);
    reading_.way = "blocks";
    reading_.streams = StreamsOf(acquisition_);
    reading_.bufferSeconds = kBufferSeconds;
    reading_.rowsPerSecond = acquisition_.rate().hertz();
    // Room for the largest read Consume asks for, and one row more: at 1000 rows a second and 4
    // columns, 401 rows or 1604 samples.
    out_.resize(static_cast<std::size_t>(acquisition_.rate().hertz() * kLongestRead + 1) * acquisition_.columns());
  }
  std::vector<SoakStream> Streams() const override { return reading_.streams; }
  // Needed when Finish never ran: destroying a std::thread that is still joinable ends the
  // process, and the consumer uses the members declared here.
  ~BlockReader() override {
    stop_ = true;
    if (consumer_.joinable()) consumer_.join();
  }

  void Start() override {
    acquisition_.Start();
    // From here until Finish joins it, the consumer alone touches random_, out_, rowsRead_ and
    // reading_, which is why they carry no lock.
    consumer_ = std::thread([this] { Consume(); });
  }
  // Leaves stop_ unset, so the consumer goes on reading what is still buffered until Finish is
  // called.
  void Stop() override {
    acquisition_.Stop();
    pauses_.Stopped();
  }

  RoundReading Finish() override {
    stop_ = true;
    // The join hands the consumer's members over to this thread; only after it may they be read
    // here. It throws if Start never made the thread.
    consumer_.join();
    reading_.longestPause = pauses_.longest();
    try {
      TakeReady();
      // Nothing was ready (a stream that never came holds the rows back): row 0 is made ready to
      // learn the run's time line.
      if (reading_.blocks.empty() && acquisition_.FirstArrival()) {
        acquisition_.FillTo(1);
        TakeReady();
      }
    } catch (const tavro::Error& e) {
      reading_.failures.push_back(std::string("read after the stop: ") + e.what());
    }
    // Moves the record out, so Streams() has to be asked before this, and Complete works on the
    // caller's record instead of reading_.
    return std::move(reading_);
  }

  void Complete(RoundReading& reading, std::uint64_t rows) override {
    try {
      // rowsRead_ still stands where Finish left it: with 900 rows read and 1000 in the model,
      // FillTo makes the last 100 ready and TakeReady appends them to the caller's blocks.
      if (rows > rowsRead_) acquisition_.FillTo(rows);
      TakeReady(&reading);
      if (rowsRead_ < rows) reading.failures.push_back("FillTo left rows unready: " + std::to_string(rowsRead_) + " of " + std::to_string(rows));
      if (acquisition_.Available() != 0) {
        reading.failures.push_back(std::to_string(acquisition_.Available()) + " rows more than the device sent");
      }
      reading.overrunCounted = acquisition_.RowsOverrun();
      reading.failedReceives = acquisition_.FailedReceives();
      // Status takes the stream's position, not its ID, so both lists run parallel to
      // reading.streams.
      for (std::size_t s = 0; s < reading.streams.size(); ++s) {
        const tavro::StreamStatus status = acquisition_.Status(s);
        reading.rowsDropped.push_back(status.rowsDropped);
        reading.rowsFilled.push_back(status.rowsFilled);
      }
    } catch (const tavro::Error& e) {
      reading.failures.push_back(std::string("completing the run: ") + e.what());
    }
  }

 private:
  void Consume() {
    const double rate = acquisition_.rate().hertz();
    const auto largest = static_cast<std::uint64_t>(rate * kLongestRead);
    while (!stop_) {
      const std::uint64_t rows = std::uniform_int_distribution<std::uint64_t>(1, largest)(random_);
      // Three draws in ten only poll; the others wait from 20 to 499 ms.
      const auto timeout = std::chrono::milliseconds(random_() % 10 < 3 ? 0 : 20 + random_() % 480);
      try {
        Take(acquisition_.Read(std::span(out_), rows, timeout), reading_);
      } catch (const tavro::Error& e) {
        // A failed read is recorded and ends the consumer; an exception leaving the thread would
        // end the process.
        reading_.failures.push_back(std::string("read: ") + e.what());
        return;
      }
      pauses_.Take(random_, kBufferSeconds, stop_);
    }
  }

  // Reads every row ready now.
  void TakeReady(RoundReading* into = nullptr) {
    // Finish collects into the reader's own record, Complete into the caller's, since by then
    // reading_ has been moved out.
    RoundReading& reading = into ? *into : reading_;
    const std::uint64_t largest = out_.size() / acquisition_.columns();
    for (;;) {
      // The zero time-out takes only what is ready, and the first empty block ends the loop.
      const tavro::Block block = acquisition_.Read(std::span(out_), largest, std::chrono::milliseconds(0));
      if (block.rows == 0) return;
      Take(block, reading);
    }
  }

  void Take(const tavro::Block& block, RoundReading& reading) {
    // An empty block must not set row 0's time stamp or be kept as a block.
    if (block.rows == 0) return;
    if (!reading.row0Timestamp) {
      // Steps back from the block's first row, modulo 2^32 like the stamp itself: stamp 1320 at
      // row 10 with 32 ticks per row gives 1000, and stamp 100 there gives 4294967076.
      reading.row0Timestamp = static_cast<std::uint32_t>(block.timestamp - block.firstRow * ticksPerRow_);
    }
    ReadBlock taken;
    taken.firstRow = block.firstRow;
    taken.rows = block.rows;
    // The next read overwrites out_, so the block's samples are copied; what lies beyond its rows
    // is left from earlier reads.
    taken.samples.assign(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(block.rows * acquisition_.columns()));
    for (const tavro::FilledRange& f : block.filled) taken.filled.push_back({f.stream, f.firstRow, f.rows});
    // The 0 is a filler: CheckBlocks applies an overrun range to every stream.
    for (const tavro::OverrunRange& o : block.overrun) taken.overrun.push_back({0, o.firstRow, o.rows});
    reading.blocks.push_back(std::move(taken));
    rowsRead_ = block.firstRow + block.rows;
  }

  tavro::Acquisition acquisition_;
  const std::uint32_t ticksPerRow_;
  std::mt19937 random_;
  std::vector<std::uint16_t> out_;
  RoundReading reading_;
  std::uint64_t rowsRead_ = 0;
  std::thread consumer_;
  std::atomic<bool> stop_{false};
  Pauses pauses_;
};

// Reads buffer by buffer, without pausing: a buffer reader that pauses keeps the session's receive
// buffers in its queue, and once they are all there no acquisition of the session receives any
// more. NextBuffer may not overlap Stop, so the consumer stops the acquisition itself when asked,
// and then takes what was on its way.
class BufferReader final : public SoakReader {
 public:
  BufferReader(const tavro::Device& device, Kind kind) : acquisition_(device, ChannelsOf(kind)) {
    acquisition_.ReadBufferByBuffer();
    reading_.way = "buffers";
    reading_.byBuffers = true;
    reading_.streams = StreamsOf(acquisition_);
  }
  std::vector<SoakStream> Streams() const override { return reading_.streams; }
  // A consumer that never started or was already joined needs nothing. Otherwise Stop makes it
  // leave its loop; a second Stop returns at once because stopped_ stays true.
  ~BufferReader() override {
    if (!consumer_.joinable()) return;
    Stop();
    consumer_.join();
  }

  void Start() override {
    acquisition_.Start();
    consumer_ = std::thread([this] { Consume(); });
  }
  // Only asks, then waits, releasing the mutex so that the consumer can see the request between
  // two NextBuffer calls. It needs a started consumer, or the wait never ends.
  void Stop() override {
    std::unique_lock<std::mutex> hold(mutex_);
    stopAsked_ = true;
    changed_.wait(hold, [this] { return stopped_; });
  }
  RoundReading Finish() override {
    // Call after Stop: without a request or an error the consumer's loop does not end, and neither
    // would this join.
    consumer_.join();
    reading_.lostCounted = acquisition_.DatagramsLost();
    reading_.failedReceives = acquisition_.FailedReceives();
    for (std::size_t s = 0; s < reading_.streams.size(); ++s) reading_.rowsDropped.push_back(acquisition_.Status(s).rowsDropped);
    return std::move(reading_);
  }
  void Complete(RoundReading&, std::uint64_t) override {}

 private:
  void Consume() {
    int quiet = 0;
    bool stopped = false;
    // After the stop, three empty waits of 100 ms in a row end the loop; a buffer in between
    // starts the count again.
    while (!stopped || quiet < 3) {
      if (!stopped && StopAsked()) {
        StopAcquisition();
        stopped = true;
      }
      std::optional<tavro::Buffer> buffer;
      try {
        buffer = acquisition_.NextBuffer(std::chrono::milliseconds(100));
      } catch (const tavro::Error& e) {
        reading_.failures.push_back(std::string("next buffer: ") + e.what());
        // Without this, stopped_ would stay false and a later Stop would wait forever.
        if (!stopped) StopAcquisition();
        return;
      }
      if (!buffer) {
        if (stopped) ++quiet;
        continue;
      }
      quiet = 0;
      Check(*buffer);
    }
  }

  bool StopAsked() {
    std::lock_guard<std::mutex> hold(mutex_);
    return stopAsked_;
  }
  void StopAcquisition() {
    try {
      // Called without the mutex held. Even if it throws a tavro::Error, stopped_ is set below, so
      // the waiting thread wakes.
      acquisition_.Stop();
    } catch (const tavro::Error& e) {
      reading_.failures.push_back(std::string("stop: ") + e.what());
    }
    std::lock_guard<std::mutex> hold(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

  void Check(const tavro::Buffer& buffer) {
    const std::span<const std::uint16_t> samples = buffer.unsignedSamples();
    const std::uint32_t id = buffer.streamId();
    reading_.arrivals[id].push_back(
        {buffer.timestamp(), buffer.sequence(), buffer.continued(), static_cast<std::uint32_t>(samples.size())});
    for (std::size_t i = 0; i < samples.size(); ++i) {
      // The sample's number in its stream, wrapping at 2^32. With 32 samples to a panel frame,
      // stamp 64 and i = 5 give 69: frame 2, input 5.
      const std::uint32_t n = buffer.timestamp() + static_cast<std::uint32_t>(i);
      // Front-panel buffers come in input order: input j of frame f is at position j.
      const std::uint16_t want = id == tavrosim::kPanelAnalogStreamId
                                     ? tavrosim::PanelSample(n / tavrosim::kPanelFrameSamples, n % tavrosim::kPanelFrameSamples)
                                     : tavrosim::StreamSample(id, n);
      // Keeps the first five texts only, so the list's size is no count of wrong samples.
      if (samples[i] != want && reading_.wrongSamples.size() < 5) {
        reading_.wrongSamples.push_back("stream " + std::to_string(id) + " sample " + std::to_string(n) + ": " +
                                        std::to_string(samples[i]) + " for " + std::to_string(want));
      }
    }
    reading_.samplesChecked += samples.size();
  }

  tavro::Acquisition acquisition_;
  RoundReading reading_;
  std::thread consumer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Both flags are guarded by mutex_ and never reset, so a reader serves one run.
  bool stopAsked_ = false;
  bool stopped_ = false;
};

class SdkDevice final : public SoakDevice {
 public:
  explicit SdkDevice(const std::string& address) : device_(tavro::Device::Open(address)) {}
  std::unique_ptr<SoakReader> Reader(Kind kind, std::mt19937& random) override {
    // Drawn even when the buffer reader, which needs no seed, is chosen: each call then takes two
    // numbers from `random`, and later draws do not shift with the choice.
    const unsigned seed = static_cast<unsigned>(random());
    if (random() % 2 == 0) return std::make_unique<BlockReader>(device_, kind, seed);
    return std::make_unique<BufferReader>(device_, kind);
  }

 private:
  tavro::Device device_;
};

}  // namespace

std::unique_ptr<SoakDevice> OpenSoakDevice(const std::string& address) { return std::make_unique<SdkDevice>(address); }

}  // namespace tavrosoak
