#pragma once
// Fits the time map of a recording's sidecar: host time of row r = start + offset + r / rate x
// (1 + drift), from the host times at which blocks of rows arrived.
//
// A datagram is received some time after the device sent it, never before, and its rows all
// arrive together: a block whose row 0 lies inside a datagram arrived with the datagram's first
// row. So each point is taken at the first row of its datagram (its row rounded down to a
// multiple of the rows per datagram), and the line is fitted to the earliest arrivals (the
// lower envelope: the minimum of each of up to 20 stretches of the recording, then least squares
// through those minima; over less than 30 s of device time the drift cannot be told from the
// delays and is taken as 0), then lowered until no point lies below it. The map therefore gives, for
// every row, the time the datagram beginning there arrived with the smallest delay seen; the
// residuals say how much later the others came.
//
// Not thread-safe: one thread adds points and fits.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "recording_description.h"

namespace tavrotool {

class TimeMapFit {
 public:
  // `arrival`: microseconds since the Unix epoch, UTC. Rows must be added in increasing order.
  void Add(std::uint64_t row, std::int64_t arrival);

  // The host time of row 0's arrival as ISO 8601 with microseconds ("2026-12-18T20:01:02.123456Z").
  std::optional<std::string> StartTime() const;
  // None with fewer than two points. `rowsPerDatagram` 0 takes every point at its own row.
  std::optional<TimeMap> Fit(double rate, std::uint64_t rowsPerDatagram) const;

 private:
  struct Point {
    std::uint64_t row;
    std::int64_t arrival;
  };
  std::vector<Point> points_;
};

// Microseconds since the Unix epoch, UTC, as ISO 8601 with microseconds and "Z".
std::string IsoUtc(std::int64_t microseconds);

}  // namespace tavrotool
