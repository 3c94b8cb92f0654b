#pragma once
// The UDP data socket of a session, created for overlapped operation. Owns one socket handle.
// Close() closes it early (session teardown closes it before destroying its receive requests);
// the destructor closes it only if it is still open. Receives are started on it through
// SocketOperation; closing the socket completes every receive still outstanding with an error.
// On POSIX the socket also owns its receive engine, which satisfies the posted receives in order
// (wasocket_receive_engine_posix.h); on Windows the socket library does that.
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

  // Binds the socket to a local address (the session never does: the system picks its port when
  // it connects). Raises LastError "bind".
  void Bind(const Ipv4SocketAddress& local);
  // The local address the socket is bound to. Raises LastError "getsockname".
  Ipv4SocketAddress LocalAddress() const;
  // From now on the socket exchanges datagrams with that one peer only. Raises LastError "connect".
  void Connect(const Ipv4SocketAddress& peer);
  // Sends one datagram to the connected peer. Raises LastError "send".
  void Send(const void* data, std::size_t length);
  // Closes the socket; every receive still outstanding on it ends. Raises LastError "close".
  void Close();

 private:
  friend class SocketOperation;
  class ReceiveEngine;

  NativeSocket socket_;
  ReceiveEngine* engine_ = nullptr;  // POSIX only; owned
};

}  // namespace tavro
