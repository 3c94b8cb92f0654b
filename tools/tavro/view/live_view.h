#pragma once
// LiveView: channels of a device or a hub, read (LiveTraces) and served to browsers (ViewServer)
// from construction to destruction: what `tavro view` runs, and `tavro serve --http` beside its
// hub. Raises ToolFailure, with what it was doing, when the host, the channels or the address
// fail.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "record_options.h"
#include "view/http_endpoint.h"
#include "view/live_traces.h"
#include "view/view_server.h"

namespace tavrotool {

class LiveView {
 public:
  // `panelRate`: the front-panel analog input's rate, for a device (a hub has its own).
  LiveView(const std::string& host, const std::vector<KindRecordingFiles>& kinds, std::optional<double> panelRate,
           const HttpEndpoint& http);
  ~LiveView();

  const LiveTraces& traces() const { return *traces_; }
  const ViewServer& server() const { return *server_; }
  // Why the reading ended, or nothing while it goes on.
  std::string failure() const { return traces_->Status().failure; }
  // "viewers 2  rows 25000  lost 0  overrun 0  frames 300 (0 dropped)"
  std::string StatusLine() const;

 private:
  std::unique_ptr<LiveTraces> traces_;
  std::unique_ptr<ViewServer> server_;
};

}  // namespace tavrotool
