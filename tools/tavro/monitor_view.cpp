/*
 * Turns a snapshot of channel figures into text lines or into JSON, without reading data or
 * writing output itself. RenderMonitor lays out two header lines and one line per channel with the
 * bar and sparkline helpers, and shortens the list to the rows it is given. MonitorJson lists all
 * channels whatever their number. Both take the received rate from SamplesPerSecond, so text and
 * JSON agree.
 */
#include "monitor_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace tavrotool {
namespace {

// With its two brackets a bar is 18 characters wide, which is the width of the LEVEL column in the
// formats below.
constexpr std::size_t kBarWidth = 16;
// Sparkline levels from nothing to full scale.
constexpr char kLevels[] = " .:-=+*#%@";

// The fraction is clamped first, so the count of spaces cannot go below zero. 0.5 fills 8 of 16
// places, while 0.02 rounds to none.
std::string Bar(double fraction) {
  auto filled = static_cast<std::size_t>(std::lround(std::clamp(fraction, 0.0, 1.0) * kBarWidth));
  return "[" + std::string(filled, '#') + std::string(kBarWidth - filled, ' ') + "]";
}

std::string Sparkline(const std::vector<double>& history, double fullScale) {
  std::string line;
  // The highest index into kLevels: the array holds 10 characters and a terminating zero, so 11 -
  // 2 = 9. Half of full scale gives 4.5, which rounds to 5 and draws '+'.
  constexpr std::size_t levels = sizeof(kLevels) - 2;
  for (double rms : history) line += kLevels[static_cast<std::size_t>(std::lround(std::clamp(rms / fullScale, 0.0, 1.0) * levels))];
  return line;
}

// Lines are cut at 255 characters. The values go straight to snprintf, so strings must be passed
// as c_str() and integers must match the width in the format.
std::string Format(const char* format, auto... values) {
  char line[256];
  std::snprintf(line, sizeof line, format, values...);
  return line;
}

}  // namespace

double MonitorSnapshot::SamplesPerSecond(const ChannelFigures& channel) const {
  // The guard makes the rate 0 for a snapshot whose period was never set.
  return periodSeconds > 0 ? static_cast<double>(channel.samples) / periodSeconds : 0;
}

std::vector<std::string> RenderMonitor(const MonitorSnapshot& s, std::size_t rows) {
  std::vector<std::string> lines;
  // The header shows a single rate, that of the first channel; with several kinds the others may
  // differ, and the JSON gives the rate per channel.
  double rate = s.channels.empty() ? 0 : s.SamplesPerSecond(s.channels.front());
  lines.push_back(Format("tavro monitor %s   %.1f s   datagrams: %llu received, %llu lost   %.0f datagrams/s   %.0f Hz received   q or Ctrl-C leaves",
                         s.host.c_str(), s.seconds, static_cast<unsigned long long>(s.datagramsReceived),
                         static_cast<unsigned long long>(s.datagramsLost), s.datagramsPerSecond, rate));
  lines.push_back(Format("%-24s %8s %8s %8s %8s  %-18s %-24s %s", "CHANNEL", "RMS", "MIN", "MAX", "LAST", "LEVEL", "RMS HISTORY", "STATE"));
  // Two lines go to the headers and one to the count of hidden channels. With 24 rows, 22 channels
  // all fit because no count is needed, while 23 show 21 and "2 more". A very small height still
  // shows one channel.
  const std::size_t room = rows > 3 ? rows - 3 : 1;
  const std::size_t shown = s.channels.size() <= room + 1 ? s.channels.size() : room;
  for (std::size_t i = 0; i < shown; ++i) {
    const ChannelFigures& c = s.channels[i];
    std::string state = c.state == "ok" ? "ok" : "<< " + std::string(c.state == "silent" ? "SILENT" : c.state == "flat" ? "FLAT" : "SATURATED");
    // With no samples in the period there are no figures to print, so dashes stand in for them;
    // the history is still drawn.
    if (c.samples == 0) {
      lines.push_back(Format("%-24s %8s %8s %8s %8s  %-18s %-24s %s", c.name.c_str(), "-", "-", "-", "-", Bar(0).c_str(),
                             Sparkline(c.history, c.fullScale).c_str(), state.c_str()));
      continue;
    }
    lines.push_back(Format("%-24s %8.0f %8d %8d %8d  %-18s %-24s %s", c.name.c_str(), c.rms, c.minimum, c.maximum, c.last,
                           Bar(c.rms / c.fullScale).c_str(), Sparkline(c.history, c.fullScale).c_str(), state.c_str()));
  }
  if (shown < s.channels.size())
    lines.push_back(Format("... %zu more channels (a taller terminal, or --once --json, shows them all)", s.channels.size() - shown));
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
      // The keys stay present with null values, so a script can tell "nothing arrived" from a
      // measured 0.
      channel["rms"] = channel["min"] = channel["max"] = channel["last"] = nullptr;
    }
    channel["state"] = c.state;
    json["channels"].push_back(channel);
  }
  return json;
}

}  // namespace tavrotool
