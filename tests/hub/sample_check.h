#pragma once
// Checks a hub's data message against the simulator's documented samples (sim/sample_function.h):
// row i of a message whose row 0 has device time stamp t holds, per stream, the stream's sample
// t + i (headstages, digital ports) or frame t / 32 + i reordered by input (the front-panel
// analog input); rows listed as filled hold zeros.
#include <cstdint>

#include "hub/hub_message.h"
#include "sim/sample_function.h"

namespace tavrohubtest {

// The samples of `m` that are not what the simulator sent.
inline std::uint64_t WrongSamples(const tavro::hub::RowsMessage& m) {
  const tavro::hub::RowsHeader& h = m.header;
  std::uint64_t wrong = 0;
  for (std::size_t s = 0; s < m.streams.size(); ++s) {
    const tavro::hub::StreamEntry& stream = m.streams[s];
    for (std::uint32_t row = 0; row < h.rows; ++row) {
      bool filled = false;
      for (const tavro::hub::FilledEntry& f : m.filled)
        filled = filled || (f.stream == s && h.firstRow + row >= f.firstRow && h.firstRow + row < f.firstRow + f.rows);
      for (unsigned c = 0; c < stream.columns; ++c) {
        const std::size_t at = (std::size_t{row} * h.columns + stream.firstColumn + c) * 2;
        const auto value = static_cast<std::uint16_t>(m.samples[at] | (m.samples[at + 1] << 8));
        std::uint16_t expected = 0;
        if (!filled) {
          expected = stream.id == tavrosim::kPanelAnalogStreamId
                         ? tavrosim::PanelSample(h.timestamp / tavrosim::kPanelFrameSamples + row, c)
                         : tavrosim::StreamSample(stream.id, h.timestamp + row);
        }
        wrong += value != expected;
      }
    }
  }
  return wrong;
}

}  // namespace tavrohubtest
