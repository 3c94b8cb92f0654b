#pragma once
// TavroDevice: the component's session with one device, and the root of that device's module
// tree. Creating it resolves the device's network name, connects a TCP control socket and a UDP
// data socket to the device, and asks the device who it is (refusing a data exchange protocol
// other than 0) and what is plugged into it. A session exists only open: the constructor returns
// a connected, identified session or raises, having released everything it built. There is no
// reconnect; once the device closes the control connection, or the session closes it after a
// time-out, every exchange fails: the client opens the device again.
//
// REQUIRES: the socket library is started for the session's whole life (the root object holds a
// WinsockStartup guard).
//
// Thread safety: callers hold `lock()` across every control exchange (one exchange at a time per
// session: two readers would share the replies), around QueryInventory/OpenModule and around
// readers of moduleNames() and headstageTable(). The data path has a lock of its own
// (dataPath().lock), taken after this one. The constructor needs no lock: no other thread can
// reach the session yet.
#include <cstdint>
#include <memory>
#include <string>

#include "device/control_commands.h"
#include "device/control_connection.h"
#include "device/headstage_table.h"
#include "foundation/critical_section.h"
#include "foundation/shared_buffer.h"
#include "foundation/socket_address.h"
#include "foundation/thread_annotations.h"
#include "foundation/wasocket.h"
#include "modules/tavro_module.h"
#include "streaming/data_session.h"

namespace tavro {

class TavroHeadstageAcquisition;

class TavroDevice : public TavroModule {
 public:
  // `name`: a host name or a dotted IPv4 address, null-terminated (null is the empty name);
  // the ports are in host order (the root object passes kDevicePort for both). Raises LastError
  // ("socket", "WSASocket", none for a name that does not resolve, "connect"), kConnectNotAnswered
  // when the device does not take the control connection in time, or the failures of the
  // identity and inventory queries.
  TavroDevice(const wchar_t* name, std::uint16_t controlPort, std::uint16_t dataPort);
  // Nothing is sent to the device; it sees the control connection close.
  ~TavroDevice() override;

  // The module tree. InstalledModules: the inventory's module names; Channels: always empty.
  const NameList& InstalledModules() const override { return moduleNames_; }
  const NameList& Channels() const override { return channelNames_; }
  // Refreshes the inventory from the device first (one control exchange), then opens
  // "Headstage1".."Headstage10", "PanelAnalogInput", "PanelDigitalIO" or "AudioMonitorSpeaker".
  std::unique_ptr<TavroModule> OpenModule(const wchar_t* name) override;
  // Opens a module as the last inventory lists it, without asking the device again: for a
  // caller that has just refreshed the inventory and opens several modules from it.
  std::unique_ptr<TavroModule> OpenListedModule(const wchar_t* name);
  // Always refuses: the device itself has no channels.
  std::unique_ptr<TavroChannel> OpenChannel(const wchar_t* name) override;
  // The device's serial number, four lower-case hexadecimal digits.
  std::wstring SerialNumber() const override;

  // One request and its reply on the control connection. `request` holds `length` bytes (the
  // code and its payload), sent whole. Returns only on a success reply; raises LastError "send"
  // or "recv", MessageError "TCP connection was closed unexpectedly by Tavro", kReplyNotAnswered
  // when the reply is not complete within the bound, the device's own failure text, or "Invalid
  // response received". After a failure on the connection itself (all but the last two) the
  // connection is closed and every later exchange raises kClosedAfterFailure at once. When `payload` is given, the reply's payload
  // is read into a new block of exactly its length, handed to `payload`, and the length is
  // returned; otherwise the reply is read through its text and 0 is returned. Callers check the
  // length against what they expect.
  std::uint16_t ControlExchange(const std::uint8_t* request, std::uint16_t length, SharedBuffer* payload);
  // A status-only command without payload (P, Q, R, S, T, U).
  void SendCommand(ControlCommand command);
  // A status-only command with a 16-bit argument (X, Y).
  void SendCommand(ControlCommand command, std::uint16_t argument);
  // Loads the headstage channel set (G). A failure reply with status '5' is reported as
  // "Invalid response received": the device answers this command's failures with '4'.
  void SendChannelSet(const ChannelSet& channelSet);

  // Asks the device's identity (Z): stores the serial number and refuses a data exchange
  // protocol other than 0.
  void QueryIdentity();
  // Asks the headstage table (V) and rebuilds the module names from it. On failure the table
  // and names stay as they were.
  void QueryInventory();

  // Sends the volume (0.0 .. 1.0, both ends allowed) as a whole percentage (W) and, once the
  // device has accepted it, remembers the rounded value. Raises "Invalid speaker volume (must be
  // between 0.0 and 1.0)" before sending anything for a volume out of range or not a number.
  void SetSpeakerVolume(double volume);

  // What the other subsystems use.
  CriticalSection& lock() RETURN_CAPABILITY(lock_) { return lock_; }
  const std::wstring& name() const { return name_; }
  // The device's address with the control port; its IPv4 address is the root object's key.
  const Ipv4SocketAddress& controlAddress() const { return controlAddress_; }
  const NameList& moduleNames() const { return moduleNames_; }
  const NameList& channelNames() const { return channelNames_; }
  // Connected to the device's data address and port; start bytes are sent and receives issued on it.
  WASocket& dataSocket() { return dataSocket_; }
  const Ipv4SocketAddress& dataAddress() const { return dataAddress_; }
  // The receives in flight and the stream table, guarded by the data path's own lock (not lock():
  // reading and re-arming receives never wait for a control exchange).
  DataSession& dataPath() { return dataPath_; }
  const HeadstageTable& headstageTable() const { return headstageTable_; }
  std::uint16_t serialNumber() const { return serialNumber_; }
  // The last volume set on the device, 0.0 for a fresh session.
  double speakerVolume() const { return speakerVolume_; }
  // The device acquires one headstage channel set at a time: a new set (G) replaces the one
  // running. The headstage acquisition whose set the device runs, from its start until its stop
  // or its end, or null. Read and set under lock().
  TavroHeadstageAcquisition* runningHeadstageAcquisition() const { return runningHeadstageAcquisition_; }
  void SetRunningHeadstageAcquisition(TavroHeadstageAcquisition* acquisition) {
    runningHeadstageAcquisition_ = acquisition;
  }

 private:
  // Undoes what creation handed to the data path and closes the data socket. Runs from the
  // destructor and when creation fails after the data path was set up. Never raises.
  void TearDownDataPath() noexcept;

  // Declaration order is creation order; the remaining members are released in reverse.
  // The lock order of the component, stated where each lock is declared: the open-device
  // registry lock, networkThreadLock, a session lock (this one), a data path lock (dataPath_'s),
  // the network thread's queue lock.
  CriticalSection lock_ ACQUIRED_AFTER(networkThreadLock);
  std::wstring name_;
  Ipv4SocketAddress controlAddress_;
  // The TCP control connection (the socket `controlSocket`).
  ControlConnection controlConnection_;
  NameList moduleNames_;
  NameList channelNames_;
  WASocket dataSocket_;
  Ipv4SocketAddress dataAddress_;
  // The data path: pendingReceives (the receives started on the data socket and not yet taken,
  // oldest first) and streamTable (6438 entries, all empty at creation), with the session's share
  // of the network thread.
  DataSession dataPath_{dataSocket_};
  HeadstageTable headstageTable_{};
  std::uint16_t serialNumber_ = 0;
  double speakerVolume_ = 0.0;
  TavroHeadstageAcquisition* runningHeadstageAcquisition_ = nullptr;
};

}  // namespace tavro
