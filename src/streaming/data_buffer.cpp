#include "streaming/data_buffer.h"

#include "streaming/data_session.h"

namespace tavro {

static_assert(sizeof(DataBuffer) <= ReceiveRequest::kLenderRoom && alignof(DataBuffer) <= 8);

void* DataBuffer::operator new(std::size_t size, ReceiveRequest& request) noexcept {
  (void)size;
  return request.lenderRoom;
}

// Handing the request back is the last thing the buffer does: from then on the request, its room
// included, may be fetched again on another thread.
DataBuffer::~DataBuffer() {
  try {
    session_.ReleaseBuffer(request_);
  } catch (...) {
    // Only the wake-up can fail; the request is queued and is armed at the next one.
  }
}

}  // namespace tavro
