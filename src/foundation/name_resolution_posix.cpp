/*
 * Resolves names and addresses through the system resolver, converting between wide text and UTF-8
 * at the edges and translating resolver errors with posix::ResolverErrorCode, so that callers see
 * a LastError either way.
 */
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

#include "foundation/exceptions.h"
#include "foundation/name_resolution.h"
#include "foundation/posix_error_codes.h"
#include "foundation/socket_address_native.h"
#include "foundation/wide_text.h"

namespace tavro {

Ipv4SocketAddress ResolveIPv4(const std::wstring& name, bool stream) {
  addrinfo hints{};
  // Restricting the family to IPv4 is what makes it valid to copy the first result as a
  // sockaddr_in below.
  hints.ai_family = AF_INET;
  hints.ai_socktype = stream ? SOCK_STREAM : SOCK_DGRAM;
  hints.ai_protocol = stream ? IPPROTO_TCP : IPPROTO_UDP;
  addrinfo* results = nullptr;
  // A name with an embedded NUL cannot name a host; the resolver sees only the part before it,
  // as it would on Windows.
  std::string utf8 = Utf8FromWide(name.c_str());
  int rc = getaddrinfo(utf8.c_str(), nullptr, &hints, &results);
  if (rc != 0) throw LastError(posix::ResolverErrorCode(rc));
  if (results == nullptr) throw LastError(posix::ResolverErrorCode(EAI_NONAME));
  // The address is copied out before the list that holds it is freed.
  sockaddr_in first{};
  std::memcpy(&first, results->ai_addr, sizeof first);
  freeaddrinfo(results);
  Ipv4SocketAddress address = FromNative(first);
  address.port = 0;
  return address;
}

std::wstring HostNameOf(const Ipv4SocketAddress& address) {
  sockaddr_in native = ToNative(address);
  char host[1025];
  char service[32];
  // NI_NAMEREQD is not set, so an address without a name yields its numeric form instead of an
  // error. NI_DGRAM affects only the service lookup.
  int rc = getnameinfo(reinterpret_cast<sockaddr*>(&native), sizeof native, host, sizeof host, service,
                       sizeof service, NI_NUMERICSERV | NI_DGRAM);
  if (rc != 0) throw LastError(posix::ResolverErrorCode(rc), "GetNameInfoW");
  return WideFromUtf8(host);
}

}  // namespace tavro
