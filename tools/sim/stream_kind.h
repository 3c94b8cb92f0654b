#pragma once
// The three kinds of data stream the simulator sends, and the names its management commands
// give them. Header only, no dependencies: the component's tests may include it.
#include <cstddef>

namespace tavrosim {

// Each kind is started by its control command and start byte.
enum class StreamKind : std::size_t { Headstage = 0, PanelAnalog = 1, PanelDigital = 2 };
constexpr std::size_t kStreamKinds = 3;

// "headstage", "panel-analog", "panel-digital".
inline const char* StreamKindName(StreamKind kind) {
  switch (kind) {
    case StreamKind::Headstage: return "headstage";
    case StreamKind::PanelAnalog: return "panel-analog";
    case StreamKind::PanelDigital: return "panel-digital";
  }
  return "?";
}

}  // namespace tavrosim
