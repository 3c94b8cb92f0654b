#pragma once
// InputStreaming: the base of the three streaming processes (headstage analog acquisition,
// front-panel analog input acquisition, front-panel digital input streaming). It holds what they
// share: the session, the channels added (whose streams it has claimed in the session's stream
// table), the queue of routed buffers and the lost-datagram counter, and the client operations
// that wait for buffers, count them and hand them out.
//
// Clients pull data: the queue grows only when a client thread calls WaitForData,
// BuffersAcquired or FetchNextBuffer, each of which first routes the session's completed
// receives into the queues of their streaming objects.
//
// Contract for subclasses:
// - The constructor adds the first channel through InputStreaming::AddChannel, without the
//   subclass's checks.
// - AddChannel: check what the subclass requires (same device, kind, not running, not added yet),
//   then call InputStreaming::AddChannel, and only after it succeeds record the channel in the
//   subclass's own fields.
// - Start: refuse without channels or when running; ResetStreams(); send the control commands
//   ending with the start command, then the one-byte start datagram on device().dataSocket();
//   mark running. Stop: refuse when not running; send the stop command; mark not running.
// - Destructor: if running, Stop() and ignore any failure; then the base destructor runs.
// - FetchNextBuffer may be overridden to call the base and then change the payload in place.
// - Slots 5, 7 and 12 (BuffersAcquired, WaitForData, EnqueueBuffer) are never overridden.
//
// Thread safety: every operation, the destructor included, is called with the session lock
// (device().lock()) held, except the reading ones. WaitForData, BuffersAcquired and
// FetchNextBuffer (and packetsLost) take the data path's lock themselves (DataSession), which no
// control exchange holds, and may be called without the session lock by a caller that makes no
// other call on the same object meanwhile: a reader then never waits for another thread's
// exchange with the device. WaitForData never holds a lock while blocked; several threads may
// wait on one session at once.
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/receive_request.h"
#include "streaming/request_queue.h"

namespace tavro {

class DataBuffer;
class DataSession;
class TavroChannel;
class TavroDevice;

class InputStreaming {
 public:
  // Releases the streams of all channels; the buffers still queued go back to the network
  // thread, which receives into them again, so the session keeps all its receive buffers.
  virtual ~InputStreaming();
  // Claims the channel's stream (MessageError "Invalid stream ID", "This channel is already in
  // use by a different streaming operation") and appends the channel.
  virtual void AddChannel(TavroChannel& channel);
  virtual void Start() = 0;
  virtual void Stop() = 0;
  // Routes, then returns the number of queued buffers.
  virtual std::uint32_t BuffersAcquired();
  // The oldest queued buffer as a new DataBuffer; routes first only when the queue is empty.
  // Raises MessageError "No buffers are acquired at the time of calling FetchNextBuffer".
  virtual std::unique_ptr<DataBuffer> FetchNextBuffer();
  // Waits up to `milliseconds` (0xFFFFFFFF: no limit) for at least one queued buffer; returns the
  // number queued, 0 when the time passed without any. Called WITHOUT the session lock.
  virtual std::uint32_t WaitForData(std::uint32_t milliseconds);
  virtual double SampleRate() const = 0;
  virtual std::uint32_t SampleRateNum() const = 0;
  virtual std::uint32_t SampleRateDen() const = 0;
  virtual void SetSampleRate(double rate) = 0;
  // Appends a routed request at the back of the queue; called only by the router.
  virtual void EnqueueBuffer(ReceiveRequest& request);

  TavroDevice& device() const { return device_; }
  const std::vector<TavroChannel*>& channels() const { return channels_; }
  // Datagrams counted as lost on this object's streams. A client may set any value; counting
  // goes on from there.
  std::uint64_t packetsLost() const;
  void SetPacketsLost(std::uint64_t value);
  // Called by the router, under the data path's lock, for a gap in one of this object's streams.
  void AddLostPackets(std::uint64_t count) { packetsLost_ += count; }

 protected:
  // The session is the first channel's; the subclass then adds that channel through
  // InputStreaming::AddChannel.
  explicit InputStreaming(TavroChannel& firstChannel);
  InputStreaming(const InputStreaming&) = delete;
  InputStreaming& operator=(const InputStreaming&) = delete;

  // Restarts sequence tracking of every channel's stream, in the order added; every Start calls
  // it before sending the start command.
  void ResetStreams();

 private:
  TavroDevice& device_;
  DataSession& session_;
  std::vector<TavroChannel*> channels_;
  std::uint64_t packetsLost_ = 0;
  RequestQueue bufferQueue_;
};

}  // namespace tavro
