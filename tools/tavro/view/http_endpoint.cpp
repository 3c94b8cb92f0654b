#include "view/http_endpoint.h"

#include <boost/asio/ip/address.hpp>

#include "usage_error.h"

namespace tavrotool {

HttpEndpoint ParseHttpEndpoint(const std::string& option, const std::string& text) {
  const auto refuse = [&] {
    return UsageError(option + " needs ADDR:PORT (such as 127.0.0.1:49590, [::1]:8080 or localhost:0), not '" + text +
                      "'");
  };
  // The last colon splits, so [::1]:8080 gives [::1] and 8080.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) throw refuse();
  std::string name = text.substr(0, colon);
  const std::string port = text.substr(colon + 1);
  // The length and digit tests run first, so stoul sees at most 99999 and cannot throw.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(port) > 65535)
    throw refuse();
  if (name == "localhost") name = "127.0.0.1";
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  } else if (name.find(':') != std::string::npos) {
    throw refuse();  // an IPv6 address goes in brackets
  }
  boost::system::error_code error;
  const boost::asio::ip::address address = boost::asio::ip::make_address(name, error);
  if (error) throw refuse();
  // The parsed address is written back, giving its standard spelling.
  return {address.to_string(), static_cast<std::uint16_t>(std::stoul(port)), address.is_loopback()};
}

void CheckHttpExposure(const std::string& option, const HttpEndpoint& endpoint, bool open) {
  if (endpoint.loopback || open) return;
  throw UsageError(option + " " + endpoint.address + " is not a loopback address: anyone on that network could " +
                   "watch the data; add --open to allow that");
}

}  // namespace tavrotool
