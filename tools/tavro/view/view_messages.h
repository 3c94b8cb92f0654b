#pragma once
// The JSON text messages the view server sends a page beside its frames:
//   hello     once, first: the device's host, the hub it is read through (if any), its serial, and
//             per acquisition its kind, rate,
//             channel names (the lanes in order) and streams, with the limits of the settings;
//   settings  the settings a frame generation was made for, after each change (the page drops
//             frames of other generations);
//   figures   twice a second: datagrams lost, rows overrun, this viewer's frames made and
//             dropped, rows read per acquisition, and RMS, minimum, maximum and state of the
//             page's lanes; the failure that ended the reading, once there is one;
//   error     a settings message the server refused, and why.
#include <string>

#include "view/live_traces.h"
#include "view/viewer_frames.h"

namespace tavrotool {

std::string HelloMessage(const LiveTraces& traces, double framesPerSecond);
std::string SettingsMessage(const ViewerFrames& frames);
std::string FiguresMessage(const TracesStatus& status, const ViewerFrames& frames, std::size_t viewers);
std::string ErrorMessage(const std::string& text);

}  // namespace tavrotool
