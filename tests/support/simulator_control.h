#pragma once
// Test-side client of a tavro-sim management port (TCP 49577 on the simulator's address). It lets
// a test program, native or under Wine, configure a simulator that runs as a separate process
// and read back what the simulator saw. Every method sends one command line and reads its reply;
// an "error" reply raises tavro::MessageError with the simulator's text.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/socket_address.h"
#include "foundation/winsock_startup.h"
#include "foundation/wsocket.h"
#include "sim/headstage_record.h"
#include "sim/stream_kind.h"

namespace tavrotest {

constexpr std::uint16_t kDevicePort = 49576;
constexpr std::uint16_t kManagementPort = 49577;

// "a.b.c.d" with a port; raises tavro::MessageError for anything else.
tavro::Ipv4SocketAddress DottedAddress(const std::string& dotted, std::uint16_t port);

// One headstage slot, as the simulator's inventory reports it.
using tavrosim::HeadstageRecord;

struct RecordedRequest {
  char code = 0;
  std::vector<std::uint8_t> payload;
  std::string refusal;  // empty when the simulator accepted the request
};

// The three stream kinds, named as the simulator names them.
using tavrosim::StreamKind;
using tavrosim::StreamKindName;

struct StreamCounters {
  std::string destination;  // "addr:port" while streaming, else empty
  unsigned long long sent = 0;
  unsigned long long dropped = 0;  // withheld by a drop fault
  unsigned long long starts = 0;   // start bytes received
};

struct SimulatorState {
  std::vector<std::uint8_t> channelSet;  // 800 bytes, as loaded by G
  bool headstageRunning = false;
  bool panelRunning = false;
  bool digitalRunning = false;
  unsigned speakerLevel = 0;
  unsigned monitorOrdinal = 0;
  unsigned dividerMinusOne = 0;
  StreamCounters streams[3];  // indexed by StreamKind
  unsigned long long probesReceived = 0;
  unsigned long long probesAnswered = 0;
  unsigned long long otherDatagrams = 0;
  std::map<unsigned, unsigned long long> sentPerStream;  // by stream identifier
  std::map<std::string, std::string> values;  // every "key value" line, including the ones above
};

class SimulatorControl {
 public:
  // Connects to the management port of the simulator at `address` (dotted IPv4).
  explicit SimulatorControl(const std::string& address, std::uint16_t port = kManagementPort);

  // Sends one command line; returns the reply line after "ok" (possibly empty).
  std::string Command(const std::string& line);
  // Sends one command whose reply is several lines ending in "end"; returns them without "end".
  std::vector<std::string> MultiLineCommand(const std::string& line);

  void Reset();
  void SetIdentity(std::uint16_t serial, std::uint8_t protocolVersion);
  void SetHeadstage(int slot, HeadstageRecord record);

  void FailNext(char code, char status, const std::string& text, bool withNul = true);
  void CloseConnectionBeforeReply(char code);
  void CloseConnectionMidReply(char code, std::size_t bytes);
  void StallMidReply(char code, std::size_t bytes);  // 0 bytes: a device that does not answer
  void SetRawReply(char code, const std::vector<std::uint8_t>& bytes);
  void SetWrongPayloadLength(char code, int length);  // negative: the right length again
  void SetReplyOneBytePerWrite(bool on);
  void SetReplyDelay(std::chrono::milliseconds delay);
  void SetStatusByte(char code, char status);  // 0: the normal status again
  void SetReplyText(char code, const std::string& text);

  // Data streams. A fault is the management port's text form, e.g. "drop stream=320 from=10
  // count=5" (see tools/sim/data_faults.h).
  void AddDataFault(const std::string& fault);
  void ClearDataFaults();
  void SetDropProbability(double probability, unsigned seed = 1);
  void SetSamplesPerDatagram(StreamKind kind, unsigned samples);
  void SetPayloadType(StreamKind kind, std::uint8_t payloadType);
  void SetStartSequence(std::uint16_t sequence);
  void SetRealTime();
  void SetBlast(unsigned long long budget = 0);  // 0: no limit
  bool WaitForDatagramsSent(StreamKind kind, unsigned long long count, std::chrono::milliseconds timeout);

  // Discovery answers.
  void SetDiscoverySilent(bool silent);
  void SetDiscoveryDelay(std::chrono::milliseconds delay);
  void SetDiscoveryFromOtherPort(bool on);
  void SetDiscoveryAnswerSize(std::size_t bytes);

  std::vector<RecordedRequest> Requests();
  void ClearRequests();
  bool WaitForRequestCount(std::size_t count, std::chrono::milliseconds timeout);
  SimulatorState State();

 private:
  std::string ReadLine();
  void SendLine(const std::string& line);

  tavro::WinsockStartup winsock_;
  tavro::WSocket socket_;
  std::string pending_;
};

}  // namespace tavrotest
