/*
 * Decides from the header text alone whether a request is meant for this server; no name is
 * resolved. The Host check splits off the port, which must match, then takes an address literal or
 * a listed name. The Origin check builds on it and also wants the origin to repeat that host.
 */
#include "view/request_origin.h"

#include <algorithm>
#include <cctype>

namespace tavrotool {
namespace {

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool IsIpv4Literal(std::string_view name) {
  int parts = 0;
  std::size_t at = 0;
  // Runs while at equals the size too, so a trailing dot yields an empty part and is refused.
  while (at <= name.size()) {
    const std::size_t dot = std::min(name.find('.', at), name.size());
    const std::string_view part = name.substr(at, dot - at);
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoi(std::string(part)) > 255)
      return false;
    ++parts;
    at = dot + 1;
  }
  return parts == 4;
}

// Looks at the brackets and characters only; a host name cannot contain brackets, so the form
// tells the two apart.
bool IsIpv6Literal(std::string_view name) {
  return name.size() > 2 && name.front() == '[' && name.back() == ']' &&
         std::all_of(name.begin() + 1, name.end() - 1,
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; });
}

}  // namespace

RequestOrigin::RequestOrigin(std::uint16_t port, std::vector<std::string> ownNames)
    : port_(port), names_(std::move(ownNames)) {
  // An empty name would match a Host such as ":8080".
  std::erase(names_, std::string());
  names_.push_back("localhost");
}

bool RequestOrigin::HostAccepted(std::string_view host) const {
  // "name:port", "[v6]:port"; without a port, the browser means 80.
  const std::size_t colon = host.rfind(':');
  // A colon with a ] after it lies inside an IPv6 literal, so [::1] has no port.
  const bool hasPort = colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos;
  const std::string_view name = hasPort ? host.substr(0, colon) : host;
  const std::string_view port = hasPort ? host.substr(colon + 1) : std::string_view("80");
  if (port != std::to_string(port_)) return false;
  if (IsIpv4Literal(name) || IsIpv6Literal(name)) return true;
  return std::any_of(names_.begin(), names_.end(), [&](const std::string& own) { return SameText(own, name); });
}

bool RequestOrigin::OriginAccepted(std::string_view origin, std::string_view host) const {
  constexpr std::string_view kScheme = "http://";
  // The length test comes first: it ensures that substr starts within the origin.
  return HostAccepted(host) && origin.size() == kScheme.size() + host.size() &&
         SameText(origin.substr(0, kScheme.size()), kScheme) && SameText(origin.substr(kScheme.size()), host);
}

}  // namespace tavrotool
