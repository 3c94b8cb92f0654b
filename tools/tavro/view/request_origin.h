#pragma once
// RequestOrigin: which requests the view server answers. The Host header must name this server:
// an IP address literal, "localhost" or one of the machine's own names, with the server's port;
// a name of another site that was pointed at this machine (DNS rebinding) is refused, so a page of
// that site cannot read the view as its own. The WebSocket at /live further needs an Origin that
// is the page's own: "http://" and that Host, so that no other site's page can open it from a
// browser on this machine.
//
// Pure; safe from any thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrotool {

class RequestOrigin {
 public:
  // `ownNames`: the machine's names besides "localhost" and address literals.
  RequestOrigin(std::uint16_t port, std::vector<std::string> ownNames);

  bool HostAccepted(std::string_view host) const;
  bool OriginAccepted(std::string_view origin, std::string_view host) const;

 private:
  std::uint16_t port_;
  std::vector<std::string> names_;
};

}  // namespace tavrotool
