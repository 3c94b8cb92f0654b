/*
 * Builds the JSON texts that go to a page, from values read at the moment of the call. Every
 * builder fills an ordered_json, which keeps its members in the order written, and passes it
 * through Text, where it becomes a string. Nothing is stored between calls. For a settings message
 * the caller must have applied the settings to ViewerFrames first, since the generation and the
 * values are read from there.
 */
#include "view/view_messages.h"

#include <nlohmann/json.hpp>

#include "record_options.h"

namespace tavrotool {
namespace {

// Texts from the network or the command line may hold bytes that are not UTF-8.
std::string Text(const nlohmann::ordered_json& message) {
  // Indent -1 puts the message on one line. The replace handler writes U+FFFD for a bad byte,
  // where the default handler would throw from dump.
  return message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string HelloMessage(const LiveTraces& traces, double framesPerSecond) {
  nlohmann::ordered_json sources = nlohmann::ordered_json::array();
  for (const TraceSource& source : traces.sources()) {
    nlohmann::ordered_json streams = nlohmann::ordered_json::array();
    for (const tavro::StreamLayout& stream : source.streams) streams.push_back({{"id", stream.id}, {"columns", stream.columns}});
    sources.push_back({{"kind", KindFileWord(source.kind)},
                       {"rate", {{"numerator", source.rate.numerator},
                                 {"denominator", source.rate.denominator},
                                 {"hz", source.rate.hertz()}}},
                       {"unsigned", source.unsignedSamples},
                       {"firstLane", source.firstLane},
                       {"channels", source.channels},
                       {"streams", streams}});
  }
  nlohmann::ordered_json hello = {{"type", "hello"},
                                  {"host", traces.host()},
                                  {"hub", traces.hub()},
                                  {"serial", traces.serial()},
                                  {"sources", sources},
                                  {"lanesPerPage", kLanesPerPage},
                                  {"pages", PageCount(traces.lanes())},
                                  {"window", {{"min", kMinWindow}, {"max", kMaxWindow}}},
                                  {"columns", {{"min", kMinColumns}, {"max", LiveTraces::kMaxColumns}}},
                                  {"framesPerSecond", framesPerSecond}};
  return Text(hello);
}

std::string SettingsMessage(const ViewerFrames& frames) {
  const ViewSettings& s = frames.settings();
  return Text({{"type", "settings"},
               {"generation", frames.generation()},
               {"window", s.window},
               {"columns", s.columns},
               {"page", s.page},
               {"paused", s.paused}});
}

std::string FiguresMessage(const TracesStatus& status, const ViewerFrames& frames, std::size_t viewers) {
  nlohmann::ordered_json sources = nlohmann::ordered_json::array();
  for (std::size_t s = 0; s < status.rows.size(); ++s) {
    nlohmann::ordered_json source = {{"rows", status.rows[s]}};
    // While a source has no timestamp for row zero the member is left out, not sent as null, so
    // the page has to expect it missing.
    if (status.rowZeroTimestamp[s]) source["rowZeroTimestamp"] = *status.rowZeroTimestamp[s];
    sources.push_back(source);
  }
  nlohmann::ordered_json lanes = nlohmann::ordered_json::array();
  const std::size_t first = frames.firstLane();
  // Entry 0 of the array is lane firstLane(), and the rest follow in order. With 70 lanes in all,
  // page 1 gives lanes 64 to 69, six entries. The second bound keeps the index inside status.lanes
  // even if that holds fewer lanes than the page.
  for (std::size_t lane = first; lane < first + frames.laneCount() && lane < status.lanes.size(); ++lane) {
    const ChannelFigures& f = status.lanes[lane];
    lanes.push_back({{"rms", f.rms}, {"min", f.minimum}, {"max", f.maximum}, {"state", f.state}});
  }
  nlohmann::ordered_json figures = {{"type", "figures"},
                                    {"lost", status.datagramsLost},
                                    {"overrun", status.rowsOverrun},
                                    {"framesMade", frames.framesMade()},
                                    {"framesDropped", frames.framesDropped()},
                                    {"viewers", viewers},
                                    {"sources", sources},
                                    {"lanes", lanes}};
  // An empty failure text stands for no failure and adds no member.
  if (!status.failure.empty()) figures["failure"] = status.failure;
  return Text(figures);
}

std::string ErrorMessage(const std::string& text) {
  return Text({{"type", "error"}, {"error", text}});
}

}  // namespace tavrotool
