#pragma once
// The set of headstage channels a headstage acquisition records, in the form the device loads it:
// 6400 bits, bit k for the channel of identifier k, in byte k / 8 at bit k mod 8 (least
// significant first).
#include <array>
#include <cstdint>

namespace tavro {

class HeadstageChannelSet {
 public:
  static constexpr std::uint16_t kChannels = 6400;  // ten slots of 640 identifiers
  using Bytes = std::array<std::uint8_t, kChannels / 8>;

  // REQUIRES for all three: id < 6400 (every headstage channel identifier is).
  bool Contains(std::uint16_t id) const { return (bytes_[id / 8] >> (id % 8)) & 1u; }
  void Add(std::uint16_t id) { bytes_[id / 8] |= static_cast<std::uint8_t>(1u << (id % 8)); }
  // How many channels of the set have an identifier below `id`: the position by which the audio
  // monitor addresses a channel of the set.
  std::uint16_t CountBelow(std::uint16_t id) const;

  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_{};
};

}  // namespace tavro
