// The two exchanges on the control connection: the general one used by every command but G, and
// the channel-set load. Both read a success reply through the NUL that ends its text, so each
// exchange leaves the connection at the start of the next reply. Each is bounded in time; one
// that fails on the connection itself leaves it closed (control_connection.h).
#include <cstring>

#include "device/control_exchange.h"

#include "device/control_reply_reader.h"
#include "device/tavro_device.h"
#include "foundation/exceptions.h"

namespace tavro {

namespace {

constexpr std::uint8_t kSuccess = '2';
constexpr std::uint8_t kFailure = '4';
constexpr std::uint8_t kOtherFailure = '5';

}  // namespace

std::uint16_t ControlExchangeOn(ControlConnection& connection, const std::uint8_t* request, std::uint16_t length,
                                SharedBuffer* payload) {
  connection.Send(request, length);
  ControlReplyReader reply(connection);
  std::uint8_t status = reply.ReadStatus();
  if (status == kFailure || status == kOtherFailure) throw MessageError(reply.FailureText());
  if (status != kSuccess) throw MessageError("Invalid response received");
  reply.SkipText();
  if (payload == nullptr) return 0;
  return reply.ReadPayload(*payload);
}

void SendChannelSetOn(ControlConnection& connection, const ChannelSet& channelSet) {
  std::uint8_t request[1 + kChannelSetBytes];
  request[0] = static_cast<std::uint8_t>(ControlCommand::LoadChannelSet);
  std::memcpy(request + 1, channelSet.data(), channelSet.size());
  connection.Send(request, sizeof request);
  ControlReplyReader reply(connection);
  std::uint8_t status = reply.ReadStatus();
  if (status == kFailure) throw MessageError(reply.FailureText());
  if (status != kSuccess) throw MessageError("Invalid response received");
  reply.SkipText();
}

std::uint16_t TavroDevice::ControlExchange(const std::uint8_t* request, std::uint16_t length, SharedBuffer* payload) {
  return ControlExchangeOn(controlConnection_, request, length, payload);
}

void TavroDevice::SendChannelSet(const ChannelSet& channelSet) { SendChannelSetOn(controlConnection_, channelSet); }

void TavroDevice::SendCommand(ControlCommand command) {
  auto code = static_cast<std::uint8_t>(command);
  ControlExchange(&code, 1, nullptr);
}

void TavroDevice::SendCommand(ControlCommand command, std::uint16_t argument) {
  const std::uint8_t request[3] = {static_cast<std::uint8_t>(command), static_cast<std::uint8_t>(argument & 0xFF),
                                   static_cast<std::uint8_t>(argument >> 8)};
  ControlExchange(request, sizeof request, nullptr);
}

}  // namespace tavro
