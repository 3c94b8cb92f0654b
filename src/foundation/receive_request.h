#pragma once
// ReceiveRequest: one 1500-byte data buffer with its overlapped datagram receive, and the header
// fields the router parsed from the datagram it holds. It is the component's only data buffer: a
// datagram is received straight into it and lent to the client from it, never copied.
//
// A session owns its requests for its whole life; they circulate between the network thread's
// queue, the session's receives in flight, the streaming objects' buffer queues and the client.
// A request never moves while it exists (the platform holds pointers into it while a receive is
// pending) and sits in at most one queue at a time, linked through `next`.
//
// Thread safety: none of its own; its owner guards it (the session lock, or the network thread's
// queue lock while it waits in that queue).
#include <cstddef>
#include <cstdint>

#include "foundation/shared_buffer.h"
#include "foundation/socket_operation.h"

namespace tavro {

class ReceiveRequest {
 public:
  static constexpr std::uint32_t kBufferSize = 1500;
  static constexpr std::uint32_t kHeaderSize = 12;

  // A fresh request: its buffer allocated, its event signalled, nothing outstanding. Raises
  // LastError "CreateEvent" or std::bad_alloc.
  static ReceiveRequest* Create();
  // Releases the request for good: waits for an outstanding receive to end (close its socket
  // first so that this is short), then frees the event, the buffer holder and the request.
  // Never raises.
  void Destroy() noexcept;

  // Starts the receive into this request's buffer on `socket` (see SocketOperation::StartReceive).
  void StartReceive(WASocket& socket);

  std::uint8_t* Data() const { return buffer.Data(); }
  const std::uint8_t* Payload() const { return buffer.Data() + kHeaderSize; }
  std::uint8_t* Payload() { return buffer.Data() + kHeaderSize; }

  SharedBuffer buffer;
  BufferDescriptor bufferDescriptor;
  alignas(4) std::uint8_t sourceAddress[16] = {};
  std::int32_t sourceAddressLength = 16;
  SocketOperation operation;
  // Written by the router from the datagram now held, host byte order.
  std::uint32_t length = 0;
  std::uint32_t timestamp = 0;
  std::uint16_t sequence = 0;
  std::uint32_t streamId = 0;
  std::uint8_t payloadType = 0;
  bool continued = false;

  // Queue links: the next request in whichever queue holds this one, and, while the request
  // waits in the network thread's queue, the session it is to be received for.
  ReceiveRequest* next = nullptr;
  void* session = nullptr;

  // Room for the object that lends this request to a client (a data buffer), so that lending
  // allocates nothing. Used by one lender at a time, while the request is lent.
  static constexpr std::size_t kLenderRoom = 64;
  alignas(8) unsigned char lenderRoom[kLenderRoom];  // a fixed alignment, as in every translation unit

 private:
  ReceiveRequest();
  ~ReceiveRequest() = default;
};

}  // namespace tavro
