/*
 * Names the columns of a channel by testing its concrete type case by case and joining a module
 * name with a terminal name. Indexes and positions held from 0 in the channel appear from 1 in the
 * names. A channel that fits none of the tests gets the audio monitor's name.
 */
#include "modules/channel_columns.h"

#include <string>

#include "modules/channel_identifiers.h"
#include "modules/channel_name_grammar.h"
#include "modules/headstage64_position_map.h"

namespace tavro {
namespace {

std::wstring HeadstageModuleName(const HeadstageChannel& channel) {
  return L"Headstage" + std::to_wstring(channel.index() + 1) + L"/";
}

// The channel number ("ai" N) of the input at `position` of a 64-channel headstage's block.
int Headstage64ChannelNumber(std::uint16_t position) {
  // Searches the map backwards, from value to index: if entry 4 holds the position, the number is
  // 5.
  for (std::size_t i = 0; i < Headstage64PositionMap.size(); ++i) {
    if (Headstage64PositionMap[i] == position) return static_cast<int>(i) + 1;
  }
  return position + 1;  // not reached: the map covers every position 0..63
}

}  // namespace

NameList ChannelColumnNames(const TavroChannel& channel) {
  if (auto* input = dynamic_cast<const Headstage64Channel*>(&channel))
    return {HeadstageModuleName(*input) + L"ai" + std::to_wstring(Headstage64ChannelNumber(input->position()))};
  if (auto* input = dynamic_cast<const HeadstageMCUChannel*>(&channel))
    return {HeadstageModuleName(*input) + L"ai" + std::to_wstring(input->position() + 1)};
  if (auto* port = dynamic_cast<const PanelDigitalIOChannel*>(&channel))
    return {L"PanelDigitalIO/port" + std::to_wstring(port->port() + 1)};
  if (dynamic_cast<const PanelAnalogInputChannel*>(&channel)) return NumberedNames(L"PanelAnalogInput/ai", kPanelAnalogInputs);
  return {L"AudioMonitorSpeaker/ao1"};
}

}  // namespace tavro
