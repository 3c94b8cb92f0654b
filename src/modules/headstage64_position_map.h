#pragma once
// Where each user channel of a 64-channel headstage sits in its identifier block: channels 1..32
// take the even positions 0, 2, ..., 62; channel 33 takes 63; channels 34..64 take the odd
// positions 1, 3, ..., 61. Indexed by channel number minus one. The device orders an
// acquisition's channels by identifier, so on this headstage that order is ai1, ai34, ai2, ai35 ...
#include <array>
#include <cstdint>

namespace tavro {

inline constexpr std::array<std::uint8_t, 64> Headstage64PositionMap = {
    0,  2,  4,  6,  8,  10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30,  //
    32, 34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 62,  //
    63, 1,  3,  5,  7,  9,  11, 13, 15, 17, 19, 21, 23, 25, 27, 29,  //
    31, 33, 35, 37, 39, 41, 43, 45, 47, 49, 51, 53, 55, 57, 59, 61,
};

}  // namespace tavro
