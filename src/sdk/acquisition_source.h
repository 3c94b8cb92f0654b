#pragma once
// AcquisitionSource: one acquisition's channels as its session opened them: what they are (kind,
// names, streams, rate), starting and stopping them, and the RowSource its reading loop reads. A
// device session's (sdk/device_acquisition.h) can also hand out its buffers one by one.
//
// Thread safety: the caller (tavro::Acquisition) does not let calls overlap, except that rows()
// is read by the reading loop's thread while the acquisition runs.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "sdk/row_source.h"
#include "tavro/acquisition.h"

namespace tavro {

class DataBuffer;

// What one NextBuffer did: the buffer handed out (none when the time passed), with its stream's
// position in the acquisition, and the receives that failed meanwhile (a datagram lost each).
struct NextBufferResult {
  std::unique_ptr<DataBuffer> buffer;
  std::size_t stream = 0;
  std::uint64_t failedReceives = 0;
  std::string lastFailure;
};

class AcquisitionSource {
 public:
  virtual ~AcquisitionSource() = default;

  virtual AcquisitionKind kind() const = 0;
  // One name per column, and the streams in column order.
  virtual const std::vector<std::string>& channelNames() const = 0;
  virtual const std::vector<StreamLayout>& streams() const = 0;
  virtual Rate rate() const = 0;
  // While idle; raises the refusal (tavro::InvalidArgument for a rate out of range).
  virtual void SetRate(double hertz) = 0;
  // Starts the streams; what an earlier run left queued is dropped first. Raises the refusal.
  virtual void Start() = 0;
  virtual void Stop() = 0;
  // What the reading loop reads; made once the channels are all opened.
  virtual RowSource& rows() = 0;
  // Where the data come from, for texts: "Tavro at 10.0.0.7".
  virtual std::string origin() const = 0;

  // Reading buffer by buffer, where the source can: the next buffer, waiting up to `timeout`.
  // Raises tavro::Error where the source cannot.
  virtual NextBufferResult NextBuffer(std::chrono::milliseconds timeout) = 0;
  // Datagrams lost to a reader of buffers: the gaps in the streams' sequence numbers.
  virtual std::uint64_t SequenceLoss() const = 0;
  // Rows of the stream at `stream` that came in datagrams the session refused as repeated or old
  // (before they reached the acquisition): dropped, counted in StreamStatus::rowsDropped. A source
  // without such a check has none.
  virtual std::uint64_t RowsRefused(std::size_t stream) const {
    (void)stream;
    return 0;
  }
};

}  // namespace tavro
