#include "streaming/panel_analog_input_acquisition_rate.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "foundation/exceptions.h"

namespace tavro {

PanelAnalogInputRate PanelAnalogInputRate::Nearest(double requestedHertz) {
  if (!std::isfinite(requestedHertz) || requestedHertz <= 0.0) {
    throw MessageError("Sample rate must be a finite number of hertz greater than zero");
  }
  // Held within the divider range while still a double: a very slow rate gives a quotient far
  // beyond any integer type, and every rate below the slowest must come out as the slowest.
  double nearest = std::floor(kPanelClockHz / requestedHertz + 0.5);
  nearest = std::clamp(nearest, double{kSmallestDivider}, double{kLargestDivider});

  PanelAnalogInputRate rate;
  rate.divider = static_cast<std::uint32_t>(nearest);
  std::uint32_t common = std::gcd(kPanelClockHz, rate.divider);
  rate.numerator = kPanelClockHz / common;
  rate.denominator = rate.divider / common;
  rate.hertz = static_cast<double>(rate.numerator) / static_cast<double>(rate.denominator);
  return rate;
}

}  // namespace tavro
