/*
 * Collects pairs of row and arrival time, then fits a line that maps device time to host time.
 * Add() stores the points in call order; StartTime() and Fit() read them without changing them,
 * and both need the first point to be row 0, whose arrival is the origin. Fit() works in seconds
 * and reports the drift in parts per million.
 */
#include "time_map_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace tavrotool {
namespace {

constexpr std::size_t kStretches = 20;
// Over a shorter recording the delays of arrival swamp any drift of the device's clock: the
// drift is then taken as 0.
constexpr double kShortestDriftFit = 30;

struct Line {
  double intercept = 0;
  double slope = 1;
};

// Least squares through (x, y); a single point gives slope 1 through it.
Line FitLine(const std::vector<std::pair<double, double>>& xy) {
  double n = static_cast<double>(xy.size()), sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (auto [x, y] : xy) {
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  double denominator = n * sxx - sx * sx;
  // The denominator is 0 when all x are equal, as when the points share one datagram; the line
  // then passes through the first point with slope 1.
  if (xy.size() < 2 || denominator <= 0) return {xy.empty() ? 0 : xy[0].second - xy[0].first, 1};
  double slope = (n * sxy - sx * sy) / denominator;
  return {(sy - slope * sx) / n, slope};
}

}  // namespace

std::string IsoUtc(std::int64_t microseconds) {
  // Rounds towards minus infinity so the fraction is never negative: -1 gives second -1 and
  // fraction 999999, printed as 23:59:59.999999 on 1969-12-31.
  std::int64_t seconds = microseconds >= 0 ? microseconds / 1000000 : -((-microseconds + 999999) / 1000000);
  auto fraction = static_cast<long>(microseconds - seconds * 1000000);
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
#if defined(_WIN32)
  gmtime_s(&utc, &t);
#else
  gmtime_r(&t, &utc);
#endif
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                utc.tm_hour, utc.tm_min, utc.tm_sec, fraction);
  return text;
}

void TimeMapFit::Add(std::uint64_t row, std::int64_t arrival) { points_.push_back({row, arrival}); }

std::optional<std::string> TimeMapFit::StartTime() const {
  if (points_.empty() || points_.front().row != 0) return std::nullopt;
  return IsoUtc(points_.front().arrival);
}

std::optional<TimeMap> TimeMapFit::Fit(double rate, std::uint64_t rowsPerDatagram) const {
  if (points_.empty() || points_.front().row != 0 || rate <= 0) return std::nullopt;
  const std::int64_t start = points_.front().arrival;
  // x: the row's time by the device's clock; y: its arrival, both in seconds from row 0.
  std::vector<std::pair<double, double>> xy;
  for (const Point& p : points_) {
    // With 32 rows per datagram, row 70 counts as row 64.
    const std::uint64_t first = rowsPerDatagram == 0 ? p.row : p.row / rowsPerDatagram * rowsPerDatagram;
    xy.emplace_back(static_cast<double>(first) / rate, static_cast<double>(p.arrival - start) / 1e6);
  }
  if (xy.size() < 2) return std::nullopt;
  // The earliest arrival of each stretch, relative to the device's clock.
  std::vector<std::pair<double, double>> earliest;
  // Rounded up so there are at most kStretches stretches: 45 points give 3 per stretch, so 15
  // stretches.
  const std::size_t stretch = (xy.size() + kStretches - 1) / kStretches;
  for (std::size_t first = 0; first < xy.size(); first += stretch) {
    auto end = xy.begin() + static_cast<std::ptrdiff_t>(std::min(xy.size(), first + stretch));
    earliest.push_back(*std::min_element(xy.begin() + static_cast<std::ptrdiff_t>(first), end,
                                         [](auto a, auto b) { return a.second - a.first < b.second - b.first; }));
  }
  Line line = FitLine(earliest);
  // The slope is fixed at 1, so the intercept is simply the smallest delay.
  if (xy.back().first - xy.front().first < kShortestDriftFit) {
    auto lowest = std::min_element(earliest.begin(), earliest.end(), [](auto a, auto b) { return a.second - a.first < b.second - b.first; });
    line = {lowest->second - lowest->first, 1};
  }
  // Starting from 0 means the line can move down but not up; the residuals below are then
  // nonnegative, apart from rounding.
  double lowest = 0;
  for (auto [x, y] : xy) lowest = std::min(lowest, y - (line.intercept + line.slope * x));
  line.intercept += lowest;
  TimeMap map;
  map.offsetSeconds = line.intercept;
  // A slope of 1.00002 is a drift of 20 ppm.
  map.driftPpm = (line.slope - 1) * 1e6;
  double squares = 0;
  for (auto [x, y] : xy) {
    double residual = y - (line.intercept + line.slope * x);
    squares += residual * residual;
    map.residualMaxSeconds = std::max(map.residualMaxSeconds, residual);
  }
  map.residualRmsSeconds = std::sqrt(squares / static_cast<double>(xy.size()));
  map.points = xy.size();
  return map;
}

}  // namespace tavrotool
