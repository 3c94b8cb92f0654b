/*
 * Resolves names and addresses through the wide-character Winsock calls, so no text conversion is
 * needed. Winsock must already be started when either function is called.
 */
#include "foundation/socket_address_native.h"
#include "foundation/exceptions.h"
#include "foundation/name_resolution.h"

namespace tavro {

Ipv4SocketAddress ResolveIPv4(const std::wstring& name, bool stream) {
  ADDRINFOW hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = stream ? SOCK_STREAM : SOCK_DGRAM;
  hints.ai_protocol = stream ? IPPROTO_TCP : IPPROTO_UDP;
  ADDRINFOW* results = nullptr;
  // The call returns the socket library's error code itself.
  int rc = GetAddrInfoW(name.c_str(), nullptr, &hints, &results);
  if (rc != 0) throw LastError(static_cast<std::uint32_t>(rc));
  if (results == nullptr) throw LastError(WSAHOST_NOT_FOUND);
  // Copied by value because FreeAddrInfoW releases the memory ai_addr points to; the IPv4 hint
  // guarantees the sockaddr_in layout.
  sockaddr_in first{};
  std::memcpy(&first, results->ai_addr, sizeof first);
  FreeAddrInfoW(results);
  Ipv4SocketAddress address = FromNative(first);
  address.port = 0;
  return address;
}

std::wstring HostNameOf(const Ipv4SocketAddress& address) {
  sockaddr_in native = ToNative(address);
  wchar_t host[1025];
  wchar_t service[32];
  // The buffer sizes are counted in characters, not bytes. Here the error is read from
  // WSAGetLastError, whereas ResolveIPv4 uses the return value itself.
  if (GetNameInfoW(reinterpret_cast<sockaddr*>(&native), sizeof native, host, 1025, service, 32,
                   NI_NUMERICSERV | NI_DGRAM) != 0) {
    throw LastError(static_cast<std::uint32_t>(WSAGetLastError()), "GetNameInfoW");
  }
  return host;
}

}  // namespace tavro
