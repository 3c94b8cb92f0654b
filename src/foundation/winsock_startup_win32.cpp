/*
 * Ties Winsock's start-up and clean-up to an object's lifetime; WSAStartup returns its error code
 * directly, so that is thrown.
 */
#include <winsock2.h>

#include "foundation/exceptions.h"
#include "foundation/winsock_startup.h"

namespace tavro {

WinsockStartup::WinsockStartup() {
  WSADATA data;
  int result = WSAStartup(MAKEWORD(2, 2), &data);
  if (result != 0) throw LastError(static_cast<std::uint32_t>(result), "WSAStartup");
}

WinsockStartup::~WinsockStartup() { WSACleanup(); }

}  // namespace tavro
