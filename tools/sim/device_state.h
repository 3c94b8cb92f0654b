#pragma once
// What a simulated device reports about itself: the requests it received, and its state between
// them, gathered from the control server, the stream generator and the discovery responder.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/stream_kind.h"

namespace tavrosim {

// A request as received: its code and the bytes after it. `refusal` is empty for a request the
// device accepted, otherwise the reason it was refused (also the failure reply's text).
struct RecordedRequest {
  char code = 0;
  std::vector<std::uint8_t> payload;
  std::string refusal;
};

struct DeviceState {
  // Control side.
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
  // Discovery, and the UDP port.
  std::uint64_t probesReceived = 0;
  std::uint64_t probesAnswered = 0;
  std::uint64_t otherDatagramsReceived = 0;  // refused: neither a start byte nor a probe
};

}  // namespace tavrosim
