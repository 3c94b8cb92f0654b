#pragma once
// The text form of a factory serial number: lower-case hexadecimal, four digits, padded on the
// left with zeros (171 is "00ab").
#include <cstdint>
#include <string>

namespace tavro {

std::wstring SerialNumberText(std::uint16_t serial);

}  // namespace tavro
