#pragma once
// The two exchanges on a control connection, as the session runs them on its own (its
// ControlExchange and SendChannelSet, tavro_device.h, say what each reads and raises).
#include <cstdint>

#include "device/control_commands.h"
#include "device/control_connection.h"
#include "foundation/shared_buffer.h"

namespace tavro {

std::uint16_t ControlExchangeOn(ControlConnection& connection, const std::uint8_t* request, std::uint16_t length,
                                SharedBuffer* payload);
void SendChannelSetOn(ControlConnection& connection, const ChannelSet& channelSet);

}  // namespace tavro
