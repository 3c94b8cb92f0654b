#pragma once
// tavro::Device: an open Tavro device, with what it says about itself and what is plugged into it.
//
//   tavro::Device device = tavro::Device::Open("10.0.0.7");
//   for (const tavro::ModuleInfo& m : device.Modules()) std::cout << m.name << "\n";
//
// A Device is a handle: copies share one session with the device, which lasts until the last
// copy, and the last acquisition or buffer made from it, has gone. Opening a device connects its
// control connection (TCP) and its data socket (UDP) to port 49576 and asks the device for its
// identity and inventory.
//
// Thread safety: every call takes the session's lock itself, so one Device (and its copies) may
// be used from several threads at once; control exchanges with the device run one at a time.
// Errors: every failure raises tavro::Error with the component's text. A moved-from Device
// refuses every call.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavro {

class Acquisition;

enum class ModuleKind {
  Headstage64,             // a 64-channel headstage
  HeadstageMCU,            // a microcontroller headstage (640 channels)
  PanelAnalogInput,        // the 32 front-panel analog inputs, one stream
  PanelAnalogOutput,       // listed by the device, not opened by this component
  PanelDigitalIO,          // the six front-panel digital ports
  AudioMonitorSpeaker,     // the audio monitor's speaker
  AudioMonitorLineOutput,  // listed by the device, not opened by this component
};

// "64-channel headstage", "front-panel analog input", ...
const char* ModuleKindName(ModuleKind kind);

// One module as the device lists it.
struct ModuleInfo {
  std::string name;  // "Headstage3", "PanelAnalogInput", ...: what acquisitions name it by
  ModuleKind kind = ModuleKind::PanelAnalogInput;
  // Headstages: the slot reports the headstage ready (status 0x11 and a non-zero ready flag).
  // Front-panel and audio modules: always true.
  bool ready = true;
  std::uint8_t slotStatus = 0;     // headstages: the slot's status byte
  std::uint8_t slotReadyFlag = 0;  // headstages: the slot's ready flag
  std::string serial;              // headstages: four lower-case hexadecimal digits; empty otherwise
  // The module could be opened: its channels are listed. False for a headstage that is not
  // ready and for the two output modules; `refusal` then holds the reason.
  bool openable = false;
  std::vector<std::string> channels;  // "ai1".."ai64", "ai1-ai32", "port1".."port6", "ao1"
  std::string refusal;
};

// A device that answered discovery, with who it says it is.
struct FoundDevice {
  std::string address;  // the dotted IPv4 address it answered from
  std::string host;     // its reverse-lookup host name, or the dotted address
  std::string serial;   // four lower-case hexadecimal digits; empty when it could not be asked
  std::string problem;  // why the serial is missing: the text Open raised (a device that another program holds, say)
};

class Device {
 public:
  // Opens the device at `host` (a host name or a dotted IPv4 address, without a port). Raises
  // tavro::Error "cannot open Tavro at HOST: ..." with the reason: the name does not resolve, the
  // device does not answer ('Function "connect" failed: ...'), it takes the connection but does
  // not answer (a device serves one client at a time: the text says it may be in use by another
  // program), or it speaks another data exchange protocol; tavro::InvalidArgument for a name that
  // holds a NUL character.
  //
  // A hub's address, "tcp://HOST:PORT" (tavro serve, tavro/hub.h), opens the device that hub
  // serves, as its consumer: identity and modules are the device's as the hub said them, and
  // acquisitions read any of the channels it serves (others are refused naming what it serves);
  // nothing is sent to the device (SetSpeakerVolume and another rate are refused). Keys for a hub
  // served with them come from the directory TAVRO_HUB_KEYS names. Raises tavro::Error when the
  // hub does not answer within 5 s. Linux only.
  static Device Open(const std::string& host);

  // The host names of the devices on the local network segment that answer a broadcast probe,
  // in the order they answered (empty when none does). Takes about half a second.
  static std::vector<std::string> Discover();

  // The devices that answer a probe sent to each of `broadcastAddresses` (dotted IPv4: the
  // broadcast address of one of the host's networks, such as "10.77.0.255", or a device's own
  // address; none: the limited broadcast 255.255.255.255, as Discover), in the order they
  // answered, each then opened in turn and asked for its serial number, since an answer to the
  // probe says nothing about who sent it. Takes about half a second and an Open per device.
  // Raises tavro::InvalidArgument for an address that is not dotted IPv4, tavro::Error when the
  // probes cannot be sent.
  static std::vector<FoundDevice> Find(const std::vector<std::string>& broadcastAddresses = {});

  const std::string& host() const;
  // Opened through a hub (a "tcp://HOST:PORT" address, served by tavro serve): that address;
  // empty for a device opened itself.
  std::string Hub() const;
  // The device's own host: host(), or for a device opened through a hub the host the hub opened.
  std::string DeviceHost() const;
  // The device's serial number, four lower-case hexadecimal digits ("00ab").
  std::string Serial() const;
  // The data exchange protocol version; a device that speaks any other than 0 is refused by Open.
  unsigned ProtocolVersion() const;

  // The modules the device lists now, in its order: the five front-panel and audio modules,
  // then the headstage slots that hold a headstage. Asks the device for its inventory again, once.
  std::vector<ModuleInfo> Modules() const;

  // The speaker volume last set, 0.0 to 1.0 (0.0 for a fresh session; the device cannot be asked).
  double SpeakerVolume() const;
  // Sets the speaker volume, 0.0 to 1.0, kept as a whole percentage. Raises "Invalid speaker
  // volume (must be between 0.0 and 1.0)" before sending anything for a value outside.
  void SetSpeakerVolume(double volume);

  class Impl;
  // For the SDK's own classes.
  const std::shared_ptr<Impl>& impl() const { return impl_; }

 private:
  explicit Device(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace tavro
