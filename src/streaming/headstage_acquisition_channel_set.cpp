/*
 * Ranks an identifier within the set by counting the lower bits.
 */
#include "streaming/headstage_acquisition_channel_set.h"

#include <bit>

namespace tavro {

std::uint16_t HeadstageChannelSet::CountBelow(std::uint16_t id) const {
  unsigned count = 0;
  for (std::uint16_t byte = 0; byte < id / 8; ++byte) count += std::popcount(bytes_[byte]);
  // Id 10 gives mask 3: identifiers 8 and 9 count, 10 does not.
  unsigned partial = bytes_[id / 8] & ((1u << (id % 8)) - 1u);
  count += std::popcount(partial);
  return static_cast<std::uint16_t>(count);
}

}  // namespace tavro
