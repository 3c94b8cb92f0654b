/*
 * Opens a host, makes one acquisition per kind of channel, starts the reading and only then sets
 * the server in front of it, so that viewers meet traces already running. Calls on the host go
 * through Attempt with words for what was being tried.
 */
#include "view/live_view.h"

#include <sstream>

#include "tavro/acquisition.h"
#include "tavro/device.h"

#include "tool_failure.h"

namespace tavrotool {

LiveView::LiveView(const std::string& host, const std::vector<KindRecordingFiles>& kinds,
                   std::optional<double> panelRate, const HttpEndpoint& http) {
  tavro::Device device = Attempt("", [&] { return tavro::Device::Open(host); });
  std::vector<tavro::Acquisition> acquisitions;
  for (const KindRecordingFiles& kind : kinds) {
    acquisitions.push_back(Attempt("cannot view", [&] { return tavro::Acquisition(device, kind.channels); }));
    // The rate must be set before LiveTraces is built, as its constructor sizes buffers and
    // pyramids from it.
    if (panelRate && acquisitions.back().kind() == tavro::AcquisitionKind::PanelAnalogInput)
      Attempt("cannot set the sample rate", [&] { acquisitions.back().SetRate(*panelRate); });
  }
  traces_ = std::make_unique<LiveTraces>(device, std::move(acquisitions));
  Attempt("cannot start", [&] { traces_->Start(); });
  server_ = std::make_unique<ViewServer>(*traces_, ViewServerOptions{http.address, http.port});
}

// The viewers go before the data they look at.
LiveView::~LiveView() {
  server_.reset();
  traces_.reset();
}

std::string LiveView::StatusLine() const {
  // One copy, so the rows and losses on the line belong to the same moment.
  const TracesStatus status = traces_->Status();
  const ViewerTotals totals = server_->totals();
  std::ostringstream line;
  line << "viewers " << server_->viewers() << "  rows";
  for (std::uint64_t rows : status.rows) line << " " << rows;
  line << "  lost " << status.datagramsLost << "  overrun " << status.rowsOverrun << "  frames " << totals.framesMade
       << " (" << totals.framesDropped << " dropped)";
  return line.str();
}

}  // namespace tavrotool
