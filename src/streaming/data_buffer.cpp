#include "streaming/data_buffer.h"

#include "streaming/data_session.h"

namespace tavro {

DataBuffer::~DataBuffer() {
  try {
    session_.PostReceive(request_);
  } catch (...) {
    // Only the wake-up can fail; the request is queued and is armed at the next one.
  }
}

}  // namespace tavro
