/*
 * Flattens a process's channels into parallel lists of column names and stream identifiers.
 */
#include "automation/block_columns.h"

#include "modules/channel_columns.h"
#include "streaming/input_streaming.h"

namespace tavro {

BlockColumns ColumnsOf(const InputStreaming& streaming) {
  BlockColumns columns;
  for (const TavroChannel* channel : streaming.channels()) {
    NameList names = ChannelColumnNames(*channel);
    // One identifier per name keeps both lists equally long: 32 names, 32 entries.
    columns.streams.insert(columns.streams.end(), names.size(), channel->ID());
    for (std::wstring& name : names) columns.names.push_back(std::move(name));
  }
  return columns;
}

}  // namespace tavro
