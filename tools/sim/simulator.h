#pragma once
// tavro-sim: a simulated Tavro base unit. It speaks the device's side of the wire: the control
// protocol on TCP port 49576, the data streams and discovery answers on UDP port 49576 of its own
// address. Several simulators run side by side on different loopback addresses, each its own
// device.
//
// A Simulator is three parts over the device's sockets, each with its own lock:
//   ControlServer       the control connection, identity, inventory, device state, recorded
//                       requests and control faults (control_server.h);
//   StreamGenerator     the data streams a start byte sets going, their settings, faults and
//                       counters (stream_generator.h);
//   DiscoveryResponder  the answers to discovery probes (discovery_responder.h);
// and the datagram thread here, which reads the UDP port and hands start bytes to the control
// server (which starts the streams while their start command is in force) and probes to the
// discovery responder. Lock order: control server, stream generator, event log; discovery
// responder, event log. The management port (management_server.h) drives a Simulator from
// another process.
//
// Data: the start byte of a stream kind (0x03 headstage, 0x01 panel analog, 0x05 panel digital)
// arriving on the UDP port while its start command (R, P, T) is in force makes the device send that
// kind's streams from its UDP port to the byte's sender; the stop command (S, Q, U) ends them.
//
// Thread safety: every public member may be called from any thread while the simulator runs.
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sim/control_server.h"
#include "sim/data_faults.h"
#include "sim/device_state.h"
#include "sim/discovery_responder.h"
#include "sim/event_log.h"
#include "sim/headstage_record.h"
#include "sim/posix_socket.h"
#include "sim/simulator_config.h"
#include "sim/stream_generator.h"
#include "sim/stream_kind.h"

namespace tavrosim {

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

  std::vector<RecordedRequest> Requests() const { return control_.Requests(); }
  bool WaitForRequestCount(std::size_t count, std::chrono::milliseconds timeout) const {
    return control_.WaitForRequestCount(count, timeout);
  }
  void ClearRequests() { control_.ClearRequests(); }
  DeviceState State() const;

  void SetHeadstage(int slot /*1..10*/, HeadstageRecord record) { control_.SetHeadstage(slot, record); }  // throws std::out_of_range
  void SetIdentity(std::uint16_t serial, std::uint8_t protocolVersion) { control_.SetIdentity(serial, protocolVersion); }

  // Control faults. The "next" ones act once, on the next request with that code; the "Set" ones
  // stay until changed or Reset.
  void FailNext(char code, char status /*'4' or '5'*/, std::string text, bool withNul = true) {
    control_.FailNext(code, status, std::move(text), withNul);
  }
  // Next request: close, no reply.
  void CloseConnectionBeforeReply(char code) { control_.CloseConnectionBeforeReply(code); }
  // Next request: `bytes` of the reply, close.
  void CloseConnectionMidReply(char code, std::size_t bytes) { control_.CloseConnectionMidReply(code, bytes); }
  // Next request: `bytes` of the reply (0: none), then silence on that connection until the client
  // closes it: a device that stops answering.
  void StallMidReply(char code, std::size_t bytes) { control_.StallMidReply(code, bytes); }
  // Next request: exactly these bytes.
  void SetRawReply(char code, std::vector<std::uint8_t> bytes) { control_.SetRawReply(code, std::move(bytes)); }
  // Code 'Z' or 'V'; length < 0: the right length again.
  void SetWrongPayloadLength(char code, int length) { control_.SetWrongPayloadLength(code, length); }
  void SetReplyOneBytePerWrite(bool on) { control_.SetReplyOneBytePerWrite(on); }
  void SetReplyDelay(std::chrono::milliseconds delay) { control_.SetReplyDelay(delay); }
  // Status 0: the normal '2' again.
  void SetStatusByte(char code, char status) { control_.SetStatusByte(code, status); }
  // Success text in place of "OK".
  void SetReplyText(char code, std::string text) { control_.SetReplyText(code, std::move(text)); }

  // Data stream settings and faults, while running. A change applies from the next datagram on;
  // SetData replaces all of them.
  DataConfig Data() const { return streams_.Data(); }
  void SetData(DataConfig data) { streams_.SetData(std::move(data)); }
  void AddDataFault(DataFault fault) { streams_.AddDataFault(fault); }
  void ClearDataFaults() { streams_.ClearDataFaults(); }
  DiscoveryConfig Discovery() const { return discovery_.Discovery(); }
  void SetDiscovery(DiscoveryConfig discovery) { discovery_.SetDiscovery(discovery); }
  // Waits until `count` datagrams of the kind have been sent.
  bool WaitForDatagramsSent(StreamKind kind, std::uint64_t count, std::chrono::milliseconds timeout) const {
    return streams_.WaitForDatagramsSent(kind, count, timeout);
  }

  // Receives one JSON object per line for every event (requests, start datagrams, probes ...).
  // Called on the simulator's threads, at times with a part's lock held: the sink must not call
  // back into the simulator.
  void SetEventLog(std::function<void(const std::string&)> sink) { log_.SetSink(std::move(sink)); }

  // Receives every data datagram that left the socket: its stream, its time stamp, and the host's
  // UTC time just after it was sent, in microseconds since the Unix epoch. Set before streaming
  // starts; called on the streaming thread without a lock.
  using DepartureSink = StreamGenerator::DepartureSink;
  void SetDepartureLog(DepartureSink sink) { streams_.SetDepartureLog(std::move(sink)); }
  // Receives the spikes the streams carry, a line each (stream_generator.h). Set before
  // streaming starts.
  void SetTruthLog(StreamGenerator::TruthSink sink) { streams_.SetTruthLog(std::move(sink)); }

 private:
  void ServeDatagrams();
  void HandleDatagram(const std::uint8_t* data, std::size_t length, const sockaddr_in& from);

  const SimulatorConfig config_;
  EventLog log_;
  WakeSignal stop_;
  FileDescriptor controlListener_;
  FileDescriptor udpSocket_;
  StreamGenerator streams_;
  DiscoveryResponder discovery_;
  ControlServer control_;
  std::atomic<std::uint64_t> otherDatagrams_{0};  // neither a start byte nor a probe
  std::thread datagramThread_;
};

}  // namespace tavrosim
