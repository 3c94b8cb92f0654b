/*
 * Moves message ownership between two threads through a ring of raw pointers. Push releases the
 * pointer into a slot and then publishes writeIndex_; Pop takes it back into a unique_ptr and then
 * publishes readIndex_, which hands the slot back to the producer.
 */
#include "foundation/inter_thread_queue.h"

#include "foundation/exceptions.h"

namespace tavro {

InterThreadQueue::InterThreadQueue(std::int32_t capacity) : capacity_(capacity) {
  // Checked before the allocation, where a negative capacity would convert to a huge size.
  if (capacity < 1) throw InternalError("InterThreadQueue capacity must be at least 1");
  items_ = std::make_unique<InterThreadMessage*[]>(static_cast<std::size_t>(capacity));
}

InterThreadQueue::~InterThreadQueue() {
  while (std::unique_ptr<InterThreadMessage> message = Pop()) {
  }
}

void InterThreadQueue::Push(std::unique_ptr<InterThreadMessage> message) {
  const std::int32_t write = writeIndex_.load(std::memory_order_relaxed);
  const std::int32_t read = readIndex_.load(std::memory_order_acquire);
  // One slot stays empty. With capacity 4, read 0 and write 3 this gives -4, then 0 after the
  // wrap: full. With both at 0 it gives -1, then 3 free.
  std::int32_t free = read - write - 1;
  if (free < 0) free += capacity_;
  if (free <= 0) {
    message.reset();
    throw InterThreadQueueException("InterThreadQueue overflow");
  }
  items_[write] = message.release();
  writeIndex_.store(Next(write), std::memory_order_release);
}

std::int32_t InterThreadQueue::Count() const {
  std::int32_t count = writeIndex_.load(std::memory_order_acquire) - readIndex_.load(std::memory_order_acquire);
  if (count < 0) count += capacity_;
  return count;
}

std::unique_ptr<InterThreadMessage> InterThreadQueue::Pop() {
  const std::int32_t read = readIndex_.load(std::memory_order_relaxed);
  if (read == writeIndex_.load(std::memory_order_acquire)) return nullptr;
  std::unique_ptr<InterThreadMessage> message(items_[read]);
  items_[read] = nullptr;
  // Must come last: once this store is visible, the producer may refill the slot.
  readIndex_.store(Next(read), std::memory_order_release);
  return message;
}

}  // namespace tavro
