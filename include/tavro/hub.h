#pragma once
// tavro::Hub: serves the acquisitions of one device to many consumers, on this machine and
// others, over ZeroMQ (docs/hub.md): it reads the channels it is given on the device's one
// session, one acquisition per kind, and publishes their rows in groups of 32 columns, each
// group a topic that consumers subscribe to. A consumer opens the hub as it would the device,
// tavro::Device::Open("tcp://HOST:PORT"). Linux only.
//
//   tavro::Device device = tavro::Device::Open("10.0.0.7");
//   tavro::Hub hub(device, {"Headstage1/ai1-64", "PanelDigitalIO/port1-6"}, {});
//   for (const std::string& endpoint : hub.endpoints()) std::cout << endpoint << "\n";
//
// The hub never waits for a consumer: each has its own queue at the hub, and a consumer that
// falls behind loses its own messages only. Reading and publishing run on a thread of the hub's
// own from construction to destruction.
//
// Thread safety: Status(), failure() and the accessors may be called from any thread at once.
// Errors: the constructor raises tavro::InvalidArgument for a bad endpoint or a non-loopback one
// without keys or `open`, and tavro::Error as tavro::Acquisition does for the channels, or when
// an endpoint cannot be bound. A failure while serving (the device lost) ends the serving; it is
// kept in failure().
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavro/device.h"

namespace tavro {

struct HubOptions {
  // "tcp://HOST:PORT": the data socket; PORT + 1 is the describe socket's.
  std::vector<std::string> endpoints{"tcp://127.0.0.1:49580"};
  // A directory of CURVE keys: only consumers with a key listed there are let in.
  std::optional<std::string> keysDirectory;
  // Serve non-loopback endpoints without keys: anyone on that network can read the data.
  bool open = false;
  // The front-panel analog input's rate (the device's 25000 Hz when none).
  std::optional<double> panelRate;
  // How far a consumer may fall behind before its next messages are dropped: the messages of
  // about this many seconds of every channel served (of more for a consumer of fewer channels).
  double queueSeconds = 2.0;
};

// Raises tavro::InvalidArgument as the Hub's constructor does for `options`, before anything
// reaches the device.
void CheckHubOptions(const HubOptions& options);
// Whether a hub endpoint ("tcp://HOST:PORT") is a loopback one (127.0.0.0/8, localhost), which only
// programs of this machine reach. Raises tavro::InvalidArgument for what is no endpoint.
bool IsLoopbackEndpoint(const std::string& endpoint);

// Makes a CURVE key pair for a consumer of a hub served with keys, DIRECTORY/NAME.public and
// DIRECTORY/NAME.secret (the secret readable by its owner only), never replacing a file; returns
// the public key. Raises tavro::Error when a file cannot be written.
std::string MakeHubKeyPair(const std::string& directory, const std::string& name);

struct HubKindStatus {
  std::string kind;  // "headstage", "panel-analog-input", "panel-digital-io"
  std::size_t columns = 0;
  std::uint64_t rowsPublished = 0;
  std::uint64_t datagramsLost = 0;  // by the device, so far
};

struct HubStatus {
  std::size_t consumers = 0;    // connected to the data socket now
  std::uint64_t refused = 0;    // handshakes refused (a key missing or not listed)
  std::uint64_t messages = 0;   // published so far
  std::uint64_t bytes = 0;
  std::vector<HubKindStatus> kinds;
};

class Hub {
 public:
  Hub(const Device& device, const std::vector<std::string>& channels, const HubOptions& options);
  // Stops serving: consumers get the hub's last heartbeat, the acquisitions stop.
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // The data endpoints served, one per option endpoint, and their describe endpoints.
  const std::vector<std::string>& endpoints() const;
  const std::vector<std::string>& describeEndpoints() const;
  // What serves as security: "loopback only", "CURVE keys in DIR (N clients)", or "OPEN: anyone
  // on the network can read the data".
  const std::string& security() const;
  // The CURVE key pair was made in the keys directory just now.
  bool keysCreated() const;

  HubStatus Status() const;
  // Why serving ended (empty while it goes on).
  std::string failure() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavro
