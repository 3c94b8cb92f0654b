#pragma once
// tavro-sim: a simulated Tavro base unit. It speaks the device's side of the wire: the control
// protocol on TCP port 49576, the data streams and discovery answers on UDP port 49576 of its own
// address. Several simulators run side by side on different loopback addresses, each its own
// device.
//
// Control connections: one at a time. A second client is queued by the listen backlog (its
// connect succeeds) and is served only once the first connection has closed.
//
// Request framing: a request is read by its code and the fixed length the code implies. A device
// on a stream connection can tell a wrong length only from what is buffered: an unknown code is
// refused with a failure reply and everything buffered behind it is dropped; bytes already waiting
// behind a complete request make it too long (refused, dropped); a request whose rest does not
// arrive within `incompleteRequestTimeout` is refused as incomplete. W above 100 and Y below 542
// are refused as value errors. Each refusal is recorded and logged on stderr. A refused or failed
// command changes no state; a failure fault (FailNext) decides the reply even of a refused request.
//
// Data: the start byte of a stream kind (0x03 headstage, 0x01 panel analog, 0x05 panel digital)
// arriving on the UDP port while its start command (R, P, T) is in force makes the device send that
// kind's streams from its UDP port to the byte's sender; the stop command (S, Q, U) ends them.
//
// Thread safety: every public member may be called from any thread while the simulator runs.
#include <netinet/in.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sim/data_faults.h"
#include "sim/datagram.h"
#include "sim/headstage_record.h"
#include "sim/posix_socket.h"
#include "sim/stream_kind.h"

namespace tavrosim {

struct DataConfig {
  // Samples per datagram per stream kind (1 to 744); the panel default is 23 frames of 32.
  std::array<std::size_t, kStreamKinds> samplesPerDatagram{744, 736, 744};
  std::array<std::uint8_t, kStreamKinds> payloadType{0x60, 0x60, 0x61};
  std::uint16_t startSequence = 0;  // first sequence number of every stream after a start
  // Real time by default: each headstage and digital stream at 25 kHz, the panel stream at
  // 40 MHz / divider frames per second. Blast: as fast as the socket takes them.
  bool blast = false;
  std::uint64_t blastBudget = 0;  // datagrams per start in blast mode; 0: no limit
  double dropProbability = 0;     // each datagram dropped with this probability ...
  std::uint32_t dropSeed = 1;     // ... drawn from a generator seeded with this at every start
  std::vector<DataFault> faults;
};

// How the device answers a discovery probe (the byte 0x04 on its UDP port).
struct DiscoveryConfig {
  bool silent = false;
  std::chrono::milliseconds delay{0};
  bool fromOtherPort = false;  // answer from a port other than 49576
  std::size_t answerSize = 8;  // "TAVRO", NUL, serial little-endian; zero-padded or cut to size
};

struct SimulatorConfig {
  std::string address = "127.0.0.1";  // "0.0.0.0" binds every interface (broadcasts in a namespace)
  std::uint16_t port = 49576;
  std::uint16_t serial = 0x1234;
  std::uint8_t protocolVersion = 0;
  std::array<HeadstageRecord, 10> headstages{};  // slot 1 = index 0
  // How long the rest of a split request may take before it is refused as incomplete.
  std::chrono::milliseconds incompleteRequestTimeout{500};
  DataConfig data;
  DiscoveryConfig discovery;
};

// A request as received: its code and the bytes after it. `refusal` is empty for a request the
// device accepted, otherwise the reason it was refused (also the failure reply's text).
struct RecordedRequest {
  char code = 0;
  std::vector<std::uint8_t> payload;
  std::string refusal;
};

// What the device holds between requests.
struct DeviceState {
  std::array<std::uint8_t, 800> channelSet{};  // as loaded by G: bit k = channel identifier k
  bool headstageRunning = false;               // R / S
  bool panelRunning = false;                   // P / Q
  bool digitalRunning = false;                 // T / U
  std::uint8_t speakerLevel = 0;               // W, percent
  std::uint16_t monitorOrdinal = 0;            // X
  std::uint16_t dividerMinusOne = 1599;        // Y: the panel clock divider minus 1 (25 kHz)
  std::size_t controlConnections = 0;          // accepted so far
  // Data side, per stream kind.
  std::array<std::string, kStreamKinds> destination;  // "addr:port" while streaming, else empty
  std::array<std::uint64_t, kStreamKinds> datagramsSent{};     // copies that left the socket
  std::array<std::uint64_t, kStreamKinds> datagramsDropped{};  // withheld by a drop fault
  std::array<std::uint64_t, kStreamKinds> startsReceived{};    // start bytes
  std::map<std::uint32_t, std::uint64_t> sentPerStream;        // by stream identifier
  std::uint64_t probesReceived = 0;
  std::uint64_t probesAnswered = 0;
  std::uint64_t otherDatagramsReceived = 0;  // refused: neither a start byte nor a probe
};

class Simulator {
 public:
  // Binds TCP and UDP, starts serving. Throws std::system_error when a socket cannot be bound,
  // std::invalid_argument for an address that is not dotted IPv4.
  explicit Simulator(SimulatorConfig config);
  // Stops and joins everything; open connections are closed.
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  const std::string& Address() const { return config_.address; }

  // Back to the start configuration (identity, headstages, data and discovery settings, faults):
  // the one given to the constructor, or the one kept by KeepAsStartConfiguration. The device
  // state, streams and recorded requests are cleared.
  void Reset();
  // Makes the current identity, headstages, settings and faults the start configuration.
  void KeepAsStartConfiguration();

  std::vector<RecordedRequest> Requests() const;
  bool WaitForRequestCount(std::size_t count, std::chrono::milliseconds timeout) const;
  void ClearRequests();
  DeviceState State() const;

  void SetHeadstage(int slot /*1..10*/, HeadstageRecord record);  // throws std::out_of_range
  void SetIdentity(std::uint16_t serial, std::uint8_t protocolVersion);

  // Control faults. The "next" ones act once, on the next request with that code; the "Set" ones
  // stay until changed or Reset.
  void FailNext(char code, char status /*'4' or '5'*/, std::string text, bool withNul = true);
  void CloseConnectionBeforeReply(char code);                  // next request: close, no reply
  void CloseConnectionMidReply(char code, std::size_t bytes);  // next request: `bytes` of the reply, close
  // Next request: `bytes` of the reply (0: none), then silence on that connection until the client
  // closes it: a device that stops answering.
  void StallMidReply(char code, std::size_t bytes);
  void SetRawReply(char code, std::vector<std::uint8_t> bytes);  // next request: exactly these bytes
  void SetWrongPayloadLength(char code /*'Z' or 'V'*/, int length);  // length < 0: the right length again
  void SetReplyOneBytePerWrite(bool on);
  void SetReplyDelay(std::chrono::milliseconds delay);
  void SetStatusByte(char code, char status);  // status 0: the normal '2' again
  void SetReplyText(char code, std::string text);  // success text in place of "OK"

  // Data stream settings and faults, while running. A change applies from the next datagram on;
  // SetData replaces all of them.
  DataConfig Data() const;
  void SetData(DataConfig data);
  void AddDataFault(DataFault fault);
  void ClearDataFaults();
  DiscoveryConfig Discovery() const;
  void SetDiscovery(DiscoveryConfig discovery);
  // Waits until `count` datagrams of the kind have been sent.
  bool WaitForDatagramsSent(StreamKind kind, std::uint64_t count, std::chrono::milliseconds timeout) const;

  // Receives one JSON object per line for every event (requests, start datagrams, probes ...).
  // Called on the simulator's threads, at times with the simulator's state lock held: the sink
  // must not call back into the simulator.
  void SetEventLog(std::function<void(const std::string&)> sink);

  // Receives every data datagram that left the socket: its stream, its time stamp, and the host's
  // UTC time just after it was sent, in microseconds since the Unix epoch. Set before streaming
  // starts; called on the streaming thread without the state lock.
  using DepartureSink = std::function<void(std::uint32_t stream, std::uint32_t timestamp, std::int64_t departed)>;
  void SetDepartureLog(DepartureSink sink) { departureSink_ = std::move(sink); }

 private:
  struct FailReply {
    std::uint8_t status;
    std::string text;
    bool withNul;
  };
  struct Faults {
    std::map<std::uint8_t, FailReply> failNext;
    std::set<std::uint8_t> closeBefore;
    std::map<std::uint8_t, std::size_t> closeMid;
    std::map<std::uint8_t, std::size_t> stallMid;
    std::map<std::uint8_t, std::vector<std::uint8_t>> rawReply;
    std::map<std::uint8_t, std::size_t> payloadLength;
    bool oneBytePerWrite = false;
    std::chrono::milliseconds delay{0};
    std::map<std::uint8_t, std::uint8_t> statusByte;
    std::map<std::uint8_t, std::string> replyText;
  };
  // What to send for one request.
  struct ReplyPlan {
    std::vector<std::uint8_t> bytes;
    bool closeBefore = false;
    std::optional<std::size_t> closeAfter;  // close after this many bytes
    std::optional<std::size_t> stallAfter;  // fall silent after this many bytes
    bool oneBytePerWrite = false;
    std::chrono::milliseconds delay{0};
  };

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
  struct PendingAnswer {
    std::chrono::steady_clock::time_point due;
    sockaddr_in to;
  };
  class Batch;

  void ServeControl();
  void ServeDatagrams();
  void ServeStreams();
  bool Blasting() const;
  void HandleDatagram(const std::uint8_t* data, std::size_t length, const sockaddr_in& from);
  void AnswerProbe(const sockaddr_in& to);
  // With mutex_ held.
  void StartStreaming(StreamKind kind, const sockaddr_in& destination);
  void StopStreaming(StreamKind kind);
  std::chrono::nanoseconds RoundInterval(StreamKind kind) const;
  // Fills the batch with the kind's next datagrams, at most to the end of the current round.
  // Returns true when the round is complete.
  bool ProduceDatagrams(StreamKind kind, Batch& batch);
  void EmitDatagram(StreamKind kind, std::size_t cursorIndex, Batch& batch);

  void ServeConnection(FileDescriptor connection);
  // Executes one request (code + payload) against the state; the plan for its reply.
  ReplyPlan Execute(const std::vector<std::uint8_t>& request);
  ReplyPlan Refuse(const std::vector<std::uint8_t>& bytes, const std::string& reason);
  ReplyPlan PlanReply(std::uint8_t code, std::uint8_t status, std::string text,
                      std::optional<std::vector<std::uint8_t>> payload);
  void Record(RecordedRequest request);
  // False when the connection should close.
  bool SendReply(int fd, const ReplyPlan& plan);
  void Log(const std::string& line);

  // What Reset returns to.
  struct StartConfiguration {
    std::uint16_t serial;
    std::uint8_t protocolVersion;
    std::array<HeadstageRecord, 10> headstages;
    DataConfig data;
    DiscoveryConfig discovery;
    Faults faults;
  };

  const SimulatorConfig config_;
  FileDescriptor controlListener_;
  FileDescriptor udpSocket_;
  WakeSignal stop_;

  mutable std::mutex mutex_;
  mutable std::condition_variable requestsChanged_;
  std::uint16_t serial_;
  std::uint8_t protocolVersion_;
  std::array<HeadstageRecord, 10> headstages_;
  DeviceState state_;
  Faults faults_;
  std::vector<RecordedRequest> requests_;
  StartConfiguration start_;
  DataConfig data_;
  DiscoveryConfig discovery_;
  std::array<ActiveKind, kStreamKinds> streams_;
  std::mt19937 dropRandom_;
  std::vector<std::uint64_t> sentById_ = std::vector<std::uint64_t>(6438);  // for State().sentPerStream
  std::vector<PendingAnswer> pendingAnswers_;  // delayed discovery answers, sent by the datagram thread
  bool stopping_ = false;
  std::uint64_t resets_ = 0;  // Resets so far: a batch sent across one is not counted
  mutable std::condition_variable streamsChanged_;  // wakes the streaming thread
  mutable std::condition_variable datagramsSent_;
  FileDescriptor otherPortSocket_;  // discovery answers "from another port"

  std::mutex logMutex_;
  std::function<void(const std::string&)> logSink_;
  DepartureSink departureSink_;

  std::thread controlThread_;
  std::thread datagramThread_;
  std::thread streamThread_;
};

}  // namespace tavrosim
