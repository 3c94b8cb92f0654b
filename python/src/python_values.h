#pragma once
// Python values built from the SDK's: exact rates as fractions.Fraction, host times as aware UTC
// datetimes. Called with the GIL held.
#include <pybind11/pybind11.h>

#include <chrono>
#include <cstdint>

namespace tavropy {

pybind11::object Fraction(std::uint64_t numerator, std::uint64_t denominator);

// The UTC datetime of a time point of the system clock, to the microsecond.
pybind11::object UtcDatetime(std::chrono::system_clock::time_point time);

}  // namespace tavropy
