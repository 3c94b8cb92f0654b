#pragma once
// One headstage slot as the simulator's inventory reports it. Header only, no dependencies: the
// component's tests may include it.
#include <cstdint>

namespace tavrosim {

// type 2 = 64-channel, 1 and 3 = microcontroller headstage, anything else = empty slot; a ready
// headstage has status 0x11 and ready 1.
struct HeadstageRecord {
  std::uint8_t type = 0;
  std::uint8_t status = 0;
  std::uint8_t ready = 0;
  std::uint16_t serial = 0;
  friend bool operator==(const HeadstageRecord&, const HeadstageRecord&) = default;
};

}  // namespace tavrosim
