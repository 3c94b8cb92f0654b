#include "foundation/receive_request.h"

#include "foundation/wasocket.h"

namespace tavro {

ReceiveRequest::ReceiveRequest() {
  buffer.Allocate(kBufferSize);
  bufferDescriptor.length = kBufferSize;
  bufferDescriptor.pointer = buffer.Data();
}

ReceiveRequest* ReceiveRequest::Create() { return new ReceiveRequest(); }

void ReceiveRequest::Destroy() noexcept {
  if (!operation.Idle()) {
    try {
      operation.WaitForCompletion(kInfinite);
    } catch (...) {
      // The wait cannot fail on a live event; there is nothing else to do here.
    }
  }
  delete this;
}

void ReceiveRequest::StartReceive(WASocket& socket) {
  operation.StartReceive(socket, socket.Handle(), bufferDescriptor, sourceAddress, &sourceAddressLength);
}

}  // namespace tavro
