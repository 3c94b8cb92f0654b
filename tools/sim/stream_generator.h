#pragma once
// The data streams of a simulated device: what a start byte sets going, sent by one streaming
// thread from the device's UDP port to the start byte's sender. Real time by default (each kind's
// round of datagrams when it is due), or a blast as fast as the socket takes them; the data
// faults of DataConfig are applied datagram by datagram.
//
// Thread safety: every public member may be called from any thread. mutex_ guards the settings,
// the running streams and the counters (every member below it); the streaming thread holds it
// while it makes a batch of datagrams and lets go of it while the batch is sent. Callers may hold
// the control server's lock (its stop commands stop streams); the event log's lock is taken
// inside this one. The departure sink is set before streaming starts and called by the streaming
// thread without the lock.
#include <netinet/in.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sim/datagram.h"
#include "sim/device_state.h"
#include "sim/event_log.h"
#include "sim/simulator_config.h"
#include "sim/stream_kind.h"

namespace tavrosim {

class StreamGenerator {
 public:
  // Receives every data datagram that left the socket: its stream, its time stamp, and the host's
  // UTC time just after it was sent, in microseconds since the Unix epoch.
  using DepartureSink = std::function<void(std::uint32_t stream, std::uint32_t timestamp, std::int64_t departed)>;

  // Sends from `udpSocket` (not owned). Starts the streaming thread.
  StreamGenerator(int udpSocket, DataConfig data, EventLog& log);
  // Stops and joins the streaming thread.
  ~StreamGenerator();
  StreamGenerator(const StreamGenerator&) = delete;
  StreamGenerator& operator=(const StreamGenerator&) = delete;

  // Sends the kind's streams to `destination` from their first datagram: the headstage streams
  // whose bits are set in `channelSet`, the panel analog stream, or the six digital streams.
  void Start(StreamKind kind, const sockaddr_in& destination, const std::array<std::uint8_t, 800>& channelSet);
  // Returns once a batch of the kind that is on its way has left, so that nothing of the kind
  // is sent after the stop is answered.
  void Stop(StreamKind kind);
  void CountStartByte(StreamKind kind);
  // The panel clock divider minus 1 that paces the panel analog stream in real time.
  void SetPanelDivider(std::uint16_t dividerMinusOne);
  // True while a kind streams in blast mode.
  bool Blasting() const;
  // Set before streaming starts.
  void SetDepartureLog(DepartureSink sink) { departureSink_ = std::move(sink); }
  // Receives a line "KEY INDEX" for every spike a datagram carries (see signal_function.h), as it
  // is made, and "# start KIND" at every start of a kind, whose indices begin at 0 again. Set
  // before streaming starts; called with the lock held.
  using TruthSink = std::function<void(const std::string& line)>;
  void SetTruthLog(TruthSink sink) { truthSink_ = std::move(sink); }

  // A change applies from the next datagram on.
  DataConfig Data() const;
  void SetData(DataConfig data);
  void AddDataFault(DataFault fault);
  void ClearDataFaults();
  bool WaitForDatagramsSent(StreamKind kind, std::uint64_t count, std::chrono::milliseconds timeout) const;

  // Stops every kind; the start configuration's settings again and every counter zero.
  void Reset();
  void KeepAsStartConfiguration();
  // Fills the data side of `state`: destinations, counters and datagrams per stream.
  void ReportTo(DeviceState& state) const;

 private:
  // One stream kind's streaming while it runs.
  struct ActiveKind {
    bool active = false;
    sockaddr_in destination{};
    std::vector<StreamCursor> cursors;
    std::vector<std::vector<std::uint8_t>> held;  // per cursor: a datagram held back by a swap
    std::size_t nextCursor = 0;                   // next stream of the round
    std::chrono::steady_clock::time_point due;    // real time: when the next round is due
    std::uint64_t budgetLeft = 0;                 // blast: datagrams left; 0 with blastBudget 0: no limit
    std::uint64_t generation = 0;                 // changes whenever streaming starts or stops
  };
  class Batch;

  // With mutex_ held.
  void StopLocked(StreamKind kind);
  std::chrono::nanoseconds RoundInterval(StreamKind kind) const;
  // Fills the batch with the kind's next datagrams, at most to the end of the current round.
  // Returns true when the round is complete.
  bool ProduceDatagrams(StreamKind kind, Batch& batch);
  void EmitDatagram(StreamKind kind, std::size_t cursorIndex, Batch& batch);

  void Serve();

  const int udpSocket_;
  EventLog& log_;
  DepartureSink departureSink_;
  TruthSink truthSink_;

  mutable std::mutex mutex_;
  DataConfig start_;
  DataConfig data_;
  std::uint16_t dividerMinusOne_ = DeviceState{}.dividerMinusOne;
  std::array<ActiveKind, kStreamKinds> streams_;
  std::mt19937 dropRandom_;
  std::array<std::string, kStreamKinds> destination_;
  std::array<std::uint64_t, kStreamKinds> sent_{};
  std::array<std::uint64_t, kStreamKinds> dropped_{};
  std::array<std::uint64_t, kStreamKinds> starts_{};
  std::array<bool, kStreamKinds> sending_{};  // the streaming thread sends a batch of the kind
  std::vector<std::uint64_t> sentById_ = std::vector<std::uint64_t>(6438);
  bool stopping_ = false;
  std::uint64_t resets_ = 0;  // Resets so far: a batch sent across one is not counted
  mutable std::condition_variable streamsChanged_;  // wakes the streaming thread
  mutable std::condition_variable datagramsSent_;

  std::thread thread_;
};

}  // namespace tavrosim
