#pragma once
// The address the live view listens on, as --http ADDR:PORT gives it: an IPv4 address, [IPv6]
// or localhost, a colon and a port (0: any free one). Only a loopback address is served unless
// the command also says --open: any other lets everyone on that network watch.
#include <cstdint>
#include <string>

namespace tavrotool {

constexpr char kDefaultHttp[] = "127.0.0.1:49590";

struct HttpEndpoint {
  std::string address;  // a literal: "127.0.0.1", "::1"
  std::uint16_t port = 0;
  bool loopback = true;
};

// Raises UsageError naming `option` for anything else.
HttpEndpoint ParseHttpEndpoint(const std::string& option, const std::string& text);

// UsageError when `endpoint` is not loopback and `open` is not given.
void CheckHttpExposure(const std::string& option, const HttpEndpoint& endpoint, bool open);

}  // namespace tavrotool
