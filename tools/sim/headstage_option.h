#pragma once
// The text form of one headstage slot, used on the command line and the management port:
//   SLOT:KIND[:ITEM]...
//   SLOT  1 to 10
//   KIND  64 (type 2), mcu or mcu1 (type 1), mcu3 (type 3), empty (type 0), type=N (any type byte)
//   ITEM  ready (status 0x11, ready 1; the default), notready (status 0x10, ready 0),
//         status=N, readyflag=N, or a number: the headstage serial
// Numbers are decimal or 0x-prefixed hexadecimal. Example: 1:64:ready:0x1234, 2:mcu, 3:64:notready.
#include <cstdint>
#include <string>
#include <utility>

#include "sim/simulator.h"

namespace tavrosim {

// Throws std::invalid_argument with the reason.
std::pair<int, HeadstageRecord> ParseHeadstageOption(const std::string& text);

// Decimal or 0x-prefixed hexadecimal, at most `max`; throws std::invalid_argument.
std::uint64_t ParseNumber(const std::string& text, std::uint64_t max);

}  // namespace tavrosim
