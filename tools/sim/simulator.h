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
// arrive within `incompleteRequestTimeout` is refused as incomplete. Each refusal is recorded and
// logged on stderr.
//
// Thread safety: every public member may be called from any thread while the simulator runs.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sim/posix_socket.h"

namespace tavrosim {

// One headstage slot as the inventory reports it. type 2 = 64-channel, 1 and 3 = microcontroller
// headstage, anything else = empty slot; a ready headstage has status 0x11 and ready 1.
struct HeadstageRecord {
  std::uint8_t type = 0;
  std::uint8_t status = 0;
  std::uint8_t ready = 0;
  std::uint16_t serial = 0;
  friend bool operator==(const HeadstageRecord&, const HeadstageRecord&) = default;
};

struct SimulatorConfig {
  std::string address = "127.0.0.1";  // "0.0.0.0" binds every interface (broadcasts in a namespace)
  std::uint16_t port = 49576;
  std::uint16_t serial = 0x1234;
  std::uint8_t protocolVersion = 0;
  std::array<HeadstageRecord, 10> headstages{};  // slot 1 = index 0
  // How long the rest of a split request may take before it is refused as incomplete.
  std::chrono::milliseconds incompleteRequestTimeout{500};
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
  std::size_t controlConnections = 0;         // accepted so far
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

  // Back to the start configuration: identity, headstages, state, faults and recorded requests.
  void Reset();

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
  void SetRawReply(char code, std::vector<std::uint8_t> bytes);  // next request: exactly these bytes
  void SetWrongPayloadLength(char code /*'Z' or 'V'*/, int length);  // length < 0: the right length again
  void SetReplyOneBytePerWrite(bool on);
  void SetReplyDelay(std::chrono::milliseconds delay);
  void SetStatusByte(char code, char status);  // status 0: the normal '2' again
  void SetReplyText(char code, std::string text);  // success text in place of "OK"

  // Receives one JSON object per line for every event (requests, start datagrams, probes ...).
  // Called on the simulator's threads, never with a simulator lock held by the caller's thread.
  void SetEventLog(std::function<void(const std::string&)> sink);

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
    bool oneBytePerWrite = false;
    std::chrono::milliseconds delay{0};
  };

  void ServeControl();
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

  std::mutex logMutex_;
  std::function<void(const std::string&)> logSink_;

  std::thread controlThread_;
};

}  // namespace tavrosim
