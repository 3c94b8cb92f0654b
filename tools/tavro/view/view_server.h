#pragma once
// ViewServer: the live view over HTTP and WebSocket (Boost.Beast), on one thread of its own.
//
//   GET /, /view.js, ...   the view's own files (view_files.h), nothing else (404)
//   GET /live + upgrade    a viewer: the hello, then frames at framesPerSecond and figures twice
//                          a second (view_messages.h, viewer_frames.h); the page sends settings
//
// Refused: a Host that does not name this server, and a WebSocket whose Origin is not the page's
// own (403, request_origin.h); another method (405); a viewer beyond maxViewers (503). A viewer's
// message that is not valid settings gets an error message and changes nothing; one larger than
// 4 KiB, or a viewer that leaves 16 answers unread, ends that viewer. A slow viewer only loses
// its own frames (counted); it never holds up the reader or another viewer.
//
// Thread safety: construct and destroy from one thread; viewers() and totals() from any.
// Raises ToolFailure when it cannot listen on the address.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "view/live_traces.h"

namespace tavrotool {

struct ViewServerOptions {
  std::string address = "127.0.0.1";  // an IP address literal
  std::uint16_t port = 0;             // 0: any free port (port() says which)
  double framesPerSecond = 30;
  std::size_t maxViewers = 16;
};

struct ViewerTotals {
  std::uint64_t framesMade = 0;
  std::uint64_t framesDropped = 0;
  std::uint64_t bytesSent = 0;
};

class ViewServer {
 public:
  ViewServer(const LiveTraces& traces, const ViewServerOptions& options);
  ~ViewServer();
  ViewServer(const ViewServer&) = delete;
  ViewServer& operator=(const ViewServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:49590/"
  std::string url() const;
  std::size_t viewers() const;
  // Over every viewer since the start.
  ViewerTotals totals() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrotool
