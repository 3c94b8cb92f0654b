#pragma once
// tavro::Acquisition: one streaming process of a device (a headstage acquisition, the
// front-panel analog input, or the front-panel digital ports), made from channel names in the
// syntax of tavro/channel_names.h, and read in one of two ways:
//
// - blocks (the default): from Start to Stop the acquisition takes the device's data in the
//   background into a buffer of bufferSeconds() of rows, whether or not the program reads, every
//   buffer placed by its device time stamp (tavro/recording_engine.h), lost data filled with
//   zeros and listed. Read(out, rows, timeout) copies rows x columns() samples into caller
//   memory; Available() says how many rows are there; Latest copies the newest rows without
//   taking them. A program that falls further behind than the buffer loses the oldest rows it
//   has not read: they come as zeros in place, listed as overrun (Block::overrun, Overruns()),
//   counted apart from what the device lost.
// - buffer by buffer, chosen with ReadBufferByBuffer() before Start: NextBuffer(timeout) hands
//   out the device's buffers as they came, each lent straight from the receive buffer it arrived
//   in, until its handle goes. Nothing reads in the background: a program that pauses for long
//   loses datagrams once the session's receive buffers are full.
//
//   tavro::Acquisition a(device, {"Headstage1/ai1-64"});
//   std::vector<std::int16_t> samples(25000 * a.columns());
//   a.Start();
//   tavro::Block block = a.Read(std::span(samples), 25000, std::chrono::seconds(5));
//
// A run whose device sends nothing for 5 s while it runs (or whose connection breaks) is lost:
// reads deliver what had arrived, then raise tavro::DeviceLost.
//
// Thread safety: Read, Available, WaitAvailable, Latest and the figures may be called from
// several threads at once, also while another thread calls Start or Stop (each Read takes whole
// consecutive rows); the other calls must not overlap each other or those. Different acquisitions, also of one device, may be used from different
// threads at once. No call holds the device session's lock while it waits.
// Errors: every failure raises tavro::Error (tavro::InvalidArgument, tavro::Timeout and
// tavro::DeviceLost where they apply) with the component's text. A moved-from acquisition
// refuses every call.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavro/block.h"
#include "tavro/channel_names.h"
#include "tavro/device.h"
#include "tavro/recording_engine.h"

namespace tavro {

class DataBuffer;

// The exact sample rate, numerator / denominator Hz: the front-panel analog input runs at
// 40 MHz over a divider (25000/1, 40000000/1333, ...); headstages and digital ports at 25000/1.
struct Rate {
  std::uint32_t numerator = 25000;
  std::uint32_t denominator = 1;
  double hertz() const { return static_cast<double>(numerator) / denominator; }
};

// What the 16 bits of a sample mean: the digital ports send unsigned ones.
enum class SampleType { Int16, UInt16 };

// One buffer of one stream, as the device sent it. It holds the receive buffer the datagram
// arrived in; destroying the handle gives that buffer back to the session's network thread (on
// any thread). Keeps its device session alive. Move-only; a moved-from handle refuses every call.
class Buffer {
 public:
  Buffer(Buffer&&) noexcept;
  Buffer& operator=(Buffer&&) noexcept;
  ~Buffer();

  std::size_t stream() const { return stream_; }  // the stream's position in the acquisition
  std::uint16_t streamId() const;                  // the stream (channel) identifier
  std::uint32_t timestamp() const;                 // time stamp of the first sample
  std::uint16_t sequence() const;
  // The buffer follows the stream's previous one without a lost datagram in between.
  bool continued() const;
  SampleType sampleType() const;
  // The samples in host byte order (both supported targets are little-endian, as the wire is).
  // Front-panel analog buffers are already in input order: in each frame of 32, sample j is
  // input j + 1. Valid while the handle lives.
  std::span<const std::int16_t> samples() const;
  std::span<const std::uint16_t> unsignedSamples() const;

 private:
  friend class Acquisition;
  Buffer(std::shared_ptr<void> session, std::unique_ptr<DataBuffer> buffer, std::size_t stream);
  const DataBuffer& Checked() const;
  std::shared_ptr<void> session_;
  std::unique_ptr<DataBuffer> buffer_;
  std::size_t stream_ = 0;
};

// What one stream of an acquisition delivered and lost so far.
struct StreamStatus {
  std::uint16_t id = 0;
  std::uint64_t buffers = 0;  // buffers received (either way of reading)
  // Block reading only (zero when reading buffer by buffer):
  std::uint64_t rowsDelivered = 0;
  std::uint64_t rowsFilled = 0;
  std::uint64_t datagramsLost = 0;  // datagrams whose samples were filled
  // Rows dropped as repeated, early or implausible: those of datagrams that repeat their stream's
  // or come before them (either way of reading), and, reading by blocks, rows that overlap what
  // the stream has or lie far ahead of it.
  std::uint64_t rowsDropped = 0;
};

class Acquisition {
 public:
  // Opens the channels and creates the streaming process for them (idle). Raises
  // tavro::InvalidArgument for a malformed list or a module name that is not one whole
  // (tavro/channel_names.h); tavro::Error for a module or channel the device does not have
  // ("Headstage4: no headstage in slot 4", "Headstage1/ai65: Invalid channel name (Headstage1 has
  // ai1 to ai64)"), or a channel another acquisition holds ("This channel is already in use by a
  // different streaming operation").
  Acquisition(const Device& device, const std::vector<std::string>& channels);
  // Stops a running acquisition (ignoring a failure to stop) and gives back its streams and
  // buffers.
  ~Acquisition();
  Acquisition(Acquisition&&) noexcept;
  Acquisition& operator=(Acquisition&&) noexcept;

  AcquisitionKind kind() const;
  // One name per column, in row order: "Headstage1/ai5", "PanelAnalogInput/ai7", "PanelDigitalIO/port2".
  const std::vector<std::string>& channelNames() const;
  std::size_t columns() const;
  // The streams in row order: identifier and columns (32 for the front-panel analog input).
  const std::vector<StreamLayout>& streams() const;
  SampleType sampleType() const;

  Rate rate() const;
  // The front-panel analog input only, while idle: the divider of the 40 MHz clock nearest to
  // `hertz`, within 543 (about 73665 Hz) to 65536 (610.3515625 Hz); rate() then says what was
  // taken. Headstages and digital ports run at 25000 Hz only: another rate is refused.
  void SetRate(double hertz);

  // The buffer of a block-read acquisition, in seconds of rows (default 10; at most a day), set
  // while idle for the next run. Memory is taken as it fills: a program that reads promptly uses
  // little. A read that asks for more rows makes it hold that many.
  void SetBufferSeconds(double seconds);
  double bufferSeconds() const;
  // Makes this acquisition one read buffer by buffer (NextBuffer), without background reading.
  // While idle, before it was read by blocks.
  void ReadBufferByBuffer();

  // Starts the device's streams. What an earlier run left unread is given back first: a new run
  // starts at row 0 again. Raises the component's refusals ("The acquisition is already running").
  void Start();
  // Stops the device's streams; the rows that were on their way are still taken in, and stay to
  // be read. For a lost run the stop is sent as far as the device can be reached, and a failure
  // to reach it is not raised.
  void Stop();
  // Between Start and Stop (a lost run included, until Stop).
  bool running() const;
  // The run was lost: its device sent nothing for 5 s while it ran, or its connection broke.
  // Reads deliver what had arrived, then raise tavro::DeviceLost.
  bool lost() const;

  // Rows ready to be read now.
  std::uint64_t Available() const;
  // Waits up to `timeout` (as Read's) until at least `rows` rows are ready, or the acquisition
  // stops reading (stopped or lost); returns the rows ready then and takes none. The buffer
  // holds at least `rows` rows from then on.
  std::uint64_t WaitAvailable(std::uint64_t rows, std::chrono::milliseconds timeout);
  // Waits up to `timeout` until `rows` rows are ready, then copies them into `out`, row by row,
  // columns() samples each; returns fewer rows (perhaps none) when the time passed first, and at
  // once when the acquisition does not run. A time-out of 0 takes what is there; one of
  // std::chrono::milliseconds::max() (or anything beyond a century) waits without limit. A
  // stream that stays silent while the others deliver is filled once it lags two seconds behind.
  // `out` must hold rows x columns() samples (tavro::InvalidArgument otherwise). Raises
  // tavro::DeviceLost once a lost run's rows are all read (also for 0 rows).
  Block Read(std::span<std::int16_t> out, std::uint64_t rows, std::chrono::milliseconds timeout);
  Block Read(std::span<std::uint16_t> out, std::uint64_t rows, std::chrono::milliseconds timeout);
  // Copies the newest ready rows, at most `rows`, into `out` without taking them: Read still
  // returns them. From the first call on the acquisition keeps that many rows after they are
  // read, so that the newest are there to copy again; until then, only rows not yet read.
  Block Latest(std::span<std::int16_t> out, std::uint64_t rows);
  Block Latest(std::span<std::uint16_t> out, std::uint64_t rows);
  // Makes every stream reach `rows` rows from the acquisition's start by filling what did not
  // come (the end of a recording whose streams fell silent); Read then returns them at once.
  // Rows past the furthest one that came take no memory.
  void FillTo(std::uint64_t rows);

  // The next buffer of any of the acquisition's streams, waiting up to `timeout`; none when the
  // time passed. Only after ReadBufferByBuffer().
  std::optional<Buffer> NextBuffer(std::chrono::milliseconds timeout);

  // Datagrams lost: reading by blocks, the datagrams whose samples were filled (the sum of the
  // streams' datagramsLost); reading buffer by buffer, the gaps in the streams' sequence numbers.
  std::uint64_t DatagramsLost() const;
  StreamStatus Status(std::size_t stream) const;
  // Datagrams lost on the way in rather than by the device: a receive that failed (a datagram
  // larger than a receive buffer) or a front-panel buffer that is not whole frames. Each is one
  // datagram lost, never the end of the acquisition; the last one's text is kept.
  std::uint64_t FailedReceives() const;
  std::string LastReceiveFailure() const;
  // Host UTC time at which the first datagram of this run arrived (none before it).
  std::optional<HostTime> FirstArrival() const;
  // Rows given up because the program fell further behind than the buffer, so far in this run,
  // and their ranges (adjacent ones merged).
  std::uint64_t RowsOverrun() const;
  std::vector<OverrunRange> Overruns() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavro
