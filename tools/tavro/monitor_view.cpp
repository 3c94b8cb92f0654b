/*
 * Turns one MonitorSnapshot into text lines for a terminal or into a JSON object, and prints
 * nothing itself. RenderMonitor picks the page of channels, lets LayoutFor decide which columns
 * fit, and sends the header and the channel rows through the same Row so that they line up.
 * Whatever still sticks out of the frame is cut at the end. No state is kept between calls, so the
 * page number belongs to the caller.
 */
#include "monitor_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace tavrotool {
namespace {

// With its two brackets a bar takes 18 characters, which Row's "%-18s" and the 20 in
// Layout::Width() count on: change the three together.
constexpr std::size_t kBarWidth = 16;
// Sparkline levels from nothing to full scale.
constexpr char kLevels[] = " .:-=+*#%@";
// The status lines and the header.
constexpr std::size_t kFixedLines = 3;

std::string Bar(double fraction) {
  auto filled = static_cast<std::size_t>(std::lround(std::clamp(fraction, 0.0, 1.0) * kBarWidth));
  return "[" + std::string(filled, '#') + std::string(kBarWidth - filled, ' ') + "]";
}

// One character per history value, scaled to an index into kLevels. The array's size counts the
// closing NUL, so the last usable index is size - 2, here 9; an RMS at half of full scale gives
// 4.5, rounds to 5 and shows '+'.
std::string Sparkline(const std::vector<double>& history, double fullScale) {
  std::string line;
  constexpr std::size_t levels = sizeof(kLevels) - 2;
  for (double rms : history) line += kLevels[static_cast<std::size_t>(std::lround(std::clamp(rms / fullScale, 0.0, 1.0) * levels))];
  return line;
}

// Text beyond 511 characters is cut, not overflowed, so a very long host or channel name shortens
// its line.
std::string Format(const char* format, auto... values) {
  char line[512];
  std::snprintf(line, sizeof line, format, values...);
  return line;
}

// Every state other than "ok", "silent" and "flat" shows as SATURATED, so a new state needs its
// own case here.
std::string State(const ChannelFigures& c) {
  if (c.state == "ok") return "ok";
  return "<< " + std::string(c.state == "silent" ? "SILENT" : c.state == "flat" ? "FLAT" : "SATURATED");
}

// The columns of a channel row, in the order they are left out when the frame is narrow.
enum Column { kHistory, kLevel, kLast, kRange, kColumns };

struct Layout {
  std::size_t nameWidth = 8;
  bool shown[kColumns] = {true, true, true, true};
  // The numbers mirror the formats in Row, separators included, and the 13 is the longest state
  // text. With 8-character names the full width is 102, and 77 without the history.
  std::size_t Width() const {
    return nameWidth + 9 + (shown[kRange] ? 18 : 0) + (shown[kLast] ? 9 : 0) + (shown[kLevel] ? 20 : 0) +
           (shown[kHistory] ? 25 : 0) + 13;  // " << SATURATED"
  }
};

std::string Row(const Layout& layout, const std::string& name, const std::string& rms, const std::string& minimum,
                const std::string& maximum, const std::string& last, const std::string& level,
                const std::string& history, const std::string& state) {
  std::string row = Format("%-*s %8s", static_cast<int>(layout.nameWidth), name.c_str(), rms.c_str());
  if (layout.shown[kRange]) row += Format(" %8s %8s", minimum.c_str(), maximum.c_str());
  if (layout.shown[kLast]) row += Format(" %8s", last.c_str());
  if (layout.shown[kLevel]) row += Format("  %-18s", level.c_str());
  if (layout.shown[kHistory]) row += Format(" %-24s", history.c_str());
  return row + " " + state;
}

std::string ChannelRow(const Layout& layout, const ChannelFigures& c) {
  const std::string history = Sparkline(c.history, c.fullScale);
  // Without samples the figures are dashes, so that no stale or zero value passes for a
  // measurement; the history and the state still show.
  if (c.samples == 0) return Row(layout, c.name, "-", "-", "-", "-", Bar(0), history, State(c));
  return Row(layout, c.name, Format("%.0f", c.rms), std::to_string(c.minimum), std::to_string(c.maximum),
             std::to_string(c.last), Bar(c.rms / c.fullScale), history, State(c));
}

Layout LayoutFor(const MonitorSnapshot& s, std::optional<FrameSize> frame) {
  Layout layout;
  // Measured over all channels, not just the page shown, so the columns stay put while paging.
  for (const ChannelFigures& c : s.channels) layout.nameWidth = std::max(layout.nameWidth, c.name.size());
  if (!frame) return layout;
  // Hides columns in enum order until the row is narrower than the frame. At 80 columns and
  // 8-character names, 102 drops to 77 and only the history goes. If all four are hidden and the
  // row is still too wide, RenderMonitor cuts it.
  for (int column = kHistory; column < kColumns && layout.Width() >= frame->columns; ++column) layout.shown[column] = false;
  return layout;
}

std::size_t ChannelRoom(FrameSize frame) { return frame.rows > kFixedLines ? frame.rows - kFixedLines : 0; }

}  // namespace

double MonitorSnapshot::SamplesPerSecond(const ChannelFigures& channel) const {
  return periodSeconds > 0 ? static_cast<double>(channel.samples) / periodSeconds : 0;
}

std::size_t MonitorPages(const MonitorSnapshot& s, FrameSize frame) {
  const std::size_t room = ChannelRoom(frame);
  // Rounds up, and gives at least one page even without channels or room, so that RenderMonitor
  // can subtract 1 from it. 100 channels in 24 rows have room for 21 each: (100 + 20) / 21 = 5
  // pages.
  return room == 0 ? 1 : std::max<std::size_t>(1, (s.channels.size() + room - 1) / room);
}

std::vector<std::string> RenderMonitor(const MonitorSnapshot& s, std::optional<FrameSize> frame, std::size_t page) {
  // The first channel's rate stands for the whole device in the status line.
  const double rate = s.channels.empty() ? 0 : s.SamplesPerSecond(s.channels.front());
  std::size_t first = 0, count = s.channels.size();
  std::string keys = "q or Ctrl-C leaves";
  if (frame) {
    const std::size_t pages = MonitorPages(s, *frame);
    page = std::min(page, pages - 1);
    first = page * ChannelRoom(*frame);
    // The last page is usually short: with 100 channels and room for 21, page index 4 starts at 84
    // and holds 16, shown as "channels 85-100 of 100".
    count = std::min(ChannelRoom(*frame), s.channels.size() - std::min(first, s.channels.size()));
    if (pages > 1)
      keys = Format("page %zu/%zu, channels %zu-%zu of %zu: n next, p back", page + 1, pages, first + 1, first + count,
                    s.channels.size());
  }
  // The keys before the rates, which matter less when the terminal is narrow.
  std::vector<std::string> lines;
  lines.push_back(Format("tavro monitor %s  %.1f s  datagrams: %llu received, %llu lost", s.host.c_str(), s.seconds,
                         static_cast<unsigned long long>(s.datagramsReceived),
                         static_cast<unsigned long long>(s.datagramsLost)));
  lines.push_back(Format("%s   %.0f datagrams/s  %.0f Hz received", keys.c_str(), s.datagramsPerSecond, rate));
  const Layout layout = LayoutFor(s, frame);
  lines.push_back(Row(layout, "CHANNEL", "RMS", "MIN", "MAX", "LAST", "LEVEL", "RMS HISTORY", "STATE"));
  for (std::size_t i = first; i < first + count; ++i) lines.push_back(ChannelRow(layout, s.channels[i]));
  if (frame) {
    // Matters for frames of fewer than three rows, where even the fixed lines do not fit.
    if (lines.size() > frame->rows) lines.resize(frame->rows);
    const std::size_t width = frame->columns > 1 ? frame->columns - 1 : 0;
    for (std::string& line : lines) {
      if (line.size() > width) line.resize(width);
    }
  }
  return lines;
}

nlohmann::ordered_json MonitorJson(const MonitorSnapshot& s) {
  nlohmann::ordered_json json{{"host", s.host},
                              {"seconds", s.seconds},
                              {"period_seconds", s.periodSeconds},
                              {"datagrams_received", s.datagramsReceived},
                              {"datagrams_lost", s.datagramsLost},
                              {"datagrams_per_second", s.datagramsPerSecond},
                              {"channels", nlohmann::ordered_json::array()}};
  for (const ChannelFigures& c : s.channels) {
    nlohmann::ordered_json channel{{"name", c.name}, {"samples", c.samples}, {"samples_per_second", s.SamplesPerSecond(c)}};
    if (c.samples) {
      channel["rms"] = c.rms;
      channel["min"] = c.minimum;
      channel["max"] = c.maximum;
      channel["last"] = c.last;
    } else {
      // The keys stay present as null, so a reader finds the same fields in every channel.
      channel["rms"] = channel["min"] = channel["max"] = channel["last"] = nullptr;
    }
    channel["state"] = c.state;
    json["channels"].push_back(channel);
  }
  return json;
}

}  // namespace tavrotool
