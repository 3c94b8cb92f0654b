#pragma once
// The UDP data socket of a session, created for overlapped operation. Owns one socket handle.
// Close() closes it early (session teardown closes it before destroying its receive requests);
// the destructor closes it only if it is still open.
#include <cstddef>

#include "foundation/native_socket.h"
#include "foundation/socket_address.h"

namespace tavro {

class WASocket {
 public:
  // Raises LastError "WSASocket".
  WASocket();
  ~WASocket();
  WASocket(const WASocket&) = delete;
  WASocket& operator=(const WASocket&) = delete;

  NativeSocket Handle() const { return socket_; }

  // From now on the socket exchanges datagrams with that one peer only. Raises LastError "connect".
  void Connect(const Ipv4SocketAddress& peer);
  // Sends one datagram to the connected peer. Raises LastError "send".
  void Send(const void* data, std::size_t length);
  // Closes the socket; every receive still outstanding on it ends. Raises LastError "close".
  void Close();

 private:
  NativeSocket socket_;
};

}  // namespace tavro
