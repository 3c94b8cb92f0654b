#pragma once
// The front-panel analog input's sample rate: the 40 MHz panel clock divided by an integer divider
// of 543 to 65536, which the device is sent as divider − 1. The exact rate is kept as a reduced
// fraction clock / divider.
#include <cstdint>

namespace tavro {

struct PanelAnalogInputRate {
  static constexpr std::uint32_t kPanelClockHz = 40000000;
  static constexpr std::uint32_t kSmallestDivider = 543;    // about 73664.825 Hz
  static constexpr std::uint32_t kLargestDivider = 65536;   // 610.3515625 Hz

  std::uint32_t divider = 1600;
  std::uint32_t numerator = 25000;
  std::uint32_t denominator = 1;
  double hertz = 25000.0;

  // The divider nearest to the requested rate, held within 543 to 65536, and the exact rate it
  // gives. A rate that is not a finite number above zero raises MessageError and has no divider.
  static PanelAnalogInputRate Nearest(double requestedHertz);
};

}  // namespace tavro
