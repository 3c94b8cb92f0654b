/*
 * Splits a hub address into host and port by text checks alone, without resolving names or opening
 * a socket. ParseEndpoint checks the prefix, the host and the port in that order and throws at the
 * first that fails. The loopback test also sees only the text, so a name other than localhost does
 * not count, whatever it resolves to.
 */
#include "hub/hub_endpoint.h"

#include "tavro/error.h"

namespace tavro::hub {
namespace {

bool IsDottedLoopback(const std::string& host) {
  // 127.a.b.c with every part a decimal number up to 255.
  if (host.rfind("127.", 0) != 0) return false;
  int parts = 0;
  std::size_t at = 0;
  while (at <= host.size()) {
    std::size_t end = host.find('.', at);
    if (end == std::string::npos) end = host.size();
    const std::string part = host.substr(at, end - at);
    // The length test comes before std::stoi, which thus gets at most three digits and cannot
    // overflow. A trailing dot leaves an empty last part, refused here.
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(part) > 255)
      return false;
    ++parts;
    at = end + 1;
  }
  return parts == 4;
}

}  // namespace

bool HubEndpoint::loopback() const { return host == "localhost" || IsDottedLoopback(host); }

bool IsHubAddress(const std::string& address) { return address.rfind("tcp://", 0) == 0; }

HubEndpoint ParseEndpoint(const std::string& text) {
  auto refuse = [&](const std::string& why) -> HubEndpoint {
    throw InvalidArgument("bad hub address '" + text + "': " + why + " (such as " + kDefaultEndpoint + ")");
  };
  if (!IsHubAddress(text)) return refuse("it must start with tcp://");
  const std::string rest = text.substr(6);
  // Splits at the last colon; an earlier one, as in a:b:80, stays in the host and is refused
  // below.
  const std::size_t colon = rest.rfind(':');
  if (colon == std::string::npos || colon == 0) return refuse("it needs a host and a port");
  const std::string host = rest.substr(0, colon), port = rest.substr(colon + 1);
  if (host.find_first_of(":/[] ") != std::string::npos) return refuse("the host is not an IPv4 address or a name");
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
    return refuse("the port is not a number");
  const unsigned long number = std::stoul(port);
  if (number < 1 || number > 65534) return refuse("the port must lie within 1 to 65534");
  return {host, static_cast<std::uint16_t>(number)};
}

}  // namespace tavro::hub
