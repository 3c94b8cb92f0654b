#include "foundation/winsock_startup.h"

namespace tavro {

// POSIX sockets need no start-up. Writes to a closed connection are kept from raising SIGPIPE by
// MSG_NOSIGNAL on every send, so nothing process-wide is changed here either.
WinsockStartup::WinsockStartup() = default;

WinsockStartup::~WinsockStartup() = default;

}  // namespace tavro
