#pragma once
// A bounded single-producer, single-consumer ring of messages between two threads, without a
// lock. The producer alone writes writeIndex and the slot it fills; the consumer alone writes
// readIndex and the slot it empties. A slot is written before the index that publishes it
// (release) and the index is read before the slot (acquire).
//
// A ring of N slots holds at most N - 1 messages: it is empty when the indexes are equal and
// full when advancing writeIndex would make them equal. The queue owns the messages it holds.
//
// REQUIRES: at most one thread pushes and at most one thread pops at any time.
#include <atomic>
#include <cstdint>
#include <memory>

namespace tavro {

// Anything that travels through an InterThreadQueue.
class InterThreadMessage {
 public:
  virtual ~InterThreadMessage() = default;
};

class InterThreadQueue {
 public:
  // Raises InternalError when capacity is below 1.
  explicit InterThreadQueue(std::int32_t capacity);
  // Destroys every message still held, oldest first.
  ~InterThreadQueue();
  InterThreadQueue(const InterThreadQueue&) = delete;
  InterThreadQueue& operator=(const InterThreadQueue&) = delete;

  // Producer side. When the queue is full the message is destroyed and InterThreadQueueException
  // "InterThreadQueue overflow" is raised; the queue is unchanged.
  void Push(std::unique_ptr<InterThreadMessage> message);

  // Number of messages held; exact for the consumer, a lower bound of the free room for the
  // producer.
  std::int32_t Count() const;

  // Consumer side: removes and returns the oldest message, or null when the queue is empty.
  std::unique_ptr<InterThreadMessage> Pop();

  std::int32_t Capacity() const { return capacity_; }

 private:
  std::int32_t Next(std::int32_t index) const { return index + 1 == capacity_ ? 0 : index + 1; }

  std::unique_ptr<InterThreadMessage*[]> items_;
  const std::int32_t capacity_;
  std::atomic<std::int32_t> readIndex_{0};
  std::atomic<std::int32_t> writeIndex_{0};
};

}  // namespace tavro
