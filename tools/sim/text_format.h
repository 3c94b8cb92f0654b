#pragma once
// Text forms used by the simulator's log and management port: hexadecimal bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrosim {

std::string HexBytes(const std::uint8_t* data, std::size_t length);
inline std::string HexBytes(const std::vector<std::uint8_t>& bytes) { return HexBytes(bytes.data(), bytes.size()); }
// Reads an even number of hexadecimal digits; nothing on any other character.
std::optional<std::vector<std::uint8_t>> ParseHexBytes(const std::string& text);

}  // namespace tavrosim
