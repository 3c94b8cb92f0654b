#pragma once
// The control side of a simulated device: the control protocol on its TCP port, one connection at
// a time (a second client is queued by the listen backlog and served once the first has closed).
// It holds what the device keeps between requests (identity, inventory, channel set, running
// flags, speaker, monitor and divider), the requests it received, and the control faults.
//
// Request framing: a request is read by its code and the fixed length the code implies. A device
// on a stream connection can tell a wrong length only from what is buffered: an unknown code is
// refused with a failure reply and everything buffered behind it is dropped; bytes already waiting
// behind a complete request make it too long (refused, dropped); a request whose rest does not
// arrive within `incompleteRequestTimeout` is refused as incomplete. W above 100 and Y below 542
// are refused as value errors. Each refusal is recorded and logged on stderr. A refused or failed
// command changes no state; a failure fault (FailNext) decides the reply even of a refused request.
//
// Start bytes: a kind's start byte starts its streams only while the kind's start command (R, P,
// T) is in force; the stop commands (S, Q, U) stop them.
//
// Thread safety: every public member may be called from any thread. mutex_ guards the identity,
// the inventory, the device state, the faults, the recorded requests and the start configuration
// (every member below it). The stream generator's lock and the event log's are taken inside it,
// never the other way round.
#include <netinet/in.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sim/device_state.h"
#include "sim/event_log.h"
#include "sim/headstage_record.h"
#include "sim/posix_socket.h"
#include "sim/simulator_config.h"
#include "sim/stream_generator.h"

namespace tavrosim {

class ControlServer {
 public:
  // Serves `listener` (bound and listening, not owned) until `stop` is raised; takes the address,
  // identity, inventory and framing of `config`. Starts the control thread.
  ControlServer(int listener, const SimulatorConfig& config, StreamGenerator& streams, EventLog& log,
                const WakeSignal& stop);
  // Joins the control thread: `stop` must have been raised.
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // A start byte of `kind` from `from` on the data port: counted and logged, and the kind's
  // streams started toward `from` while its start command is in force.
  void StartByte(StreamKind kind, const sockaddr_in& from);
  std::uint16_t Serial() const;

  std::vector<RecordedRequest> Requests() const;
  bool WaitForRequestCount(std::size_t count, std::chrono::milliseconds timeout) const;
  void ClearRequests();

  void SetHeadstage(int slot /*1..10*/, HeadstageRecord record);  // throws std::out_of_range
  void SetIdentity(std::uint16_t serial, std::uint8_t protocolVersion);

  // Control faults; see Simulator.
  void FailNext(char code, char status, std::string text, bool withNul);
  void CloseConnectionBeforeReply(char code);
  void CloseConnectionMidReply(char code, std::size_t bytes);
  void StallMidReply(char code, std::size_t bytes);
  void SetRawReply(char code, std::vector<std::uint8_t> bytes);
  void SetWrongPayloadLength(char code, int length);
  void SetReplyOneBytePerWrite(bool on);
  void SetReplyDelay(std::chrono::milliseconds delay);
  void SetStatusByte(char code, char status);
  void SetReplyText(char code, std::string text);

  // The start configuration's identity, inventory and faults again; the device state (but the
  // count of connections) and the recorded requests cleared.
  void Reset();
  void KeepAsStartConfiguration();
  // Fills the control side of `state`.
  void ReportTo(DeviceState& state) const;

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
  // What the device holds between requests.
  struct ControlState {
    std::array<std::uint8_t, 800> channelSet{};
    bool headstageRunning = false;
    bool panelRunning = false;
    bool digitalRunning = false;
    std::uint8_t speakerLevel = 0;
    std::uint16_t monitorOrdinal = 0;
    std::uint16_t dividerMinusOne = DeviceState{}.dividerMinusOne;
  };
  // What Reset returns to.
  struct StartConfiguration {
    std::uint16_t serial;
    std::uint8_t protocolVersion;
    std::array<HeadstageRecord, 10> headstages;
    Faults faults;
  };

  void Serve();
  void ServeConnection(FileDescriptor connection);
  // Executes one request (code + payload) against the state; the plan for its reply.
  ReplyPlan Execute(const std::vector<std::uint8_t>& request);
  ReplyPlan Refuse(const std::vector<std::uint8_t>& bytes, const std::string& reason);
  // With mutex_ held. Applies the reply faults that are set for `code`.
  ReplyPlan PlanReply(std::uint8_t code, std::uint8_t status, std::string text,
                      std::optional<std::vector<std::uint8_t>> payload);
  void Record(RecordedRequest request);
  // False when the connection should close.
  bool SendReply(int fd, const ReplyPlan& plan);

  const int listener_;
  const std::string address_;
  const std::chrono::milliseconds incompleteRequestTimeout_;
  StreamGenerator& streams_;
  EventLog& log_;
  const WakeSignal& stop_;

  mutable std::mutex mutex_;
  mutable std::condition_variable requestsChanged_;
  std::uint16_t serial_;
  std::uint8_t protocolVersion_;
  std::array<HeadstageRecord, 10> headstages_;
  ControlState state_;
  std::size_t connections_ = 0;
  Faults faults_;
  std::vector<RecordedRequest> requests_;
  StartConfiguration start_;

  std::thread thread_;
};

}  // namespace tavrosim
