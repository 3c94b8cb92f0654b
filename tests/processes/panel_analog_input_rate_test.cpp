/*
 * Checks how a requested sample rate becomes an integer divider, the exact rate as a reduced
 * fraction, and the same rate in hertz. A table covers ordinary requests and ones past both ends
 * of the divider range, 543 to 65536, which are clamped. A second list holds the values that must
 * raise a MessageError instead.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/exceptions.h"
#include "streaming/panel_analog_input_acquisition_rate.h"

namespace tavro {
namespace {

struct RateCase {
  double requested;
  std::uint32_t divider, numerator, denominator;
  double hertz;
};

TEST(PanelAnalogInputRate, NearestDividerWithinRangeAndExactFraction) {
  // The smallest positive double is still a valid request, although 40000000 divided by it
  // overflows to infinity.
  const double tiny = std::numeric_limits<double>::denorm_min();
  // The divider is 40000000 / requested, rounded: 30000 gives 1333.3, so 1333. With 65536 the
  // fraction reduces by 512 to 78125 / 128.
  const RateCase cases[] = {
      {25000, 1600, 25000, 1, 25000.0},
      {30000, 1333, 40000000, 1333, 30007.501875468868},
      {44100, 907, 40000000, 907, 44101.43329658214},
      {100000, 543, 40000000, 543, 73664.82504604051},  // faster than the fastest
      {1000000, 543, 40000000, 543, 73664.82504604051},
      {std::numeric_limits<double>::max(), 543, 40000000, 543, 73664.82504604051},
      {100, 65536, 78125, 128, 610.3515625},  // slower than the slowest
      {1, 65536, 78125, 128, 610.3515625},
      // Quotients beyond 32 bits, and beyond any integer, still give the slowest rate.
      {0.0093, 65536, 78125, 128, 610.3515625},
      {1e-300, 65536, 78125, 128, 610.3515625},
      {tiny, 65536, 78125, 128, 610.3515625},
  };
  for (const RateCase& c : cases) {
    SCOPED_TRACE(c.requested);
    PanelAnalogInputRate rate = PanelAnalogInputRate::Nearest(c.requested);
    EXPECT_EQ(rate.divider, c.divider);
    EXPECT_EQ(rate.numerator, c.numerator);
    EXPECT_EQ(rate.denominator, c.denominator);
    EXPECT_DOUBLE_EQ(rate.hertz, c.hertz);
  }
}

TEST(PanelAnalogInputRate, RefusesRatesThatAreNotFinitePositive) {
  const double refused[] = {0.0, -0.0, -25000.0, std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(), std::nan("")};
  for (double requested : refused) {
    SCOPED_TRACE(requested);
    try {
      PanelAnalogInputRate::Nearest(requested);
      // Reached only if the call returns; without it an accepted value would pass unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const MessageError& e) {
      EXPECT_EQ(e.message(), "Sample rate must be a finite number of hertz greater than zero");
    }
  }
}

}  // namespace
}  // namespace tavro
