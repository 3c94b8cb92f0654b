#pragma once
// RequestQueue: a first-in first-out list of receive requests, linked through the requests
// themselves, so that moving a request between queues allocates nothing and cannot fail.
// Thread safety: none; the owner's lock guards it.
#include <cstddef>

#include "foundation/receive_request.h"

namespace tavro {

class RequestQueue {
 public:
  RequestQueue() = default;
  RequestQueue(const RequestQueue&) = delete;
  RequestQueue& operator=(const RequestQueue&) = delete;

  bool Empty() const { return head_ == nullptr; }
  std::size_t Count() const { return count_; }
  ReceiveRequest* Front() const { return head_; }

  void PushBack(ReceiveRequest& request) {
    request.next = nullptr;
    if (tail_ == nullptr) {
      head_ = &request;
    } else {
      tail_->next = &request;
    }
    tail_ = &request;
    ++count_;
  }

  void PushFront(ReceiveRequest& request) {
    request.next = head_;
    head_ = &request;
    if (tail_ == nullptr) tail_ = &request;
    ++count_;
  }

  // Moves all of `other` to the front of this queue, keeping its order; `other` is left empty.
  void SpliceFront(RequestQueue& other) {
    if (other.Empty()) return;
    other.tail_->next = head_;
    if (tail_ == nullptr) tail_ = other.tail_;
    head_ = other.head_;
    count_ += other.count_;
    other.head_ = other.tail_ = nullptr;
    other.count_ = 0;
  }

  // Moves all of `other` to the back of this queue, keeping its order; `other` is left empty.
  void SpliceBack(RequestQueue& other) {
    if (other.Empty()) return;
    if (tail_ == nullptr) {
      head_ = other.head_;
    } else {
      tail_->next = other.head_;
    }
    tail_ = other.tail_;
    count_ += other.count_;
    other.head_ = other.tail_ = nullptr;
    other.count_ = 0;
  }

  // REQUIRES: !Empty().
  ReceiveRequest& PopFront() {
    ReceiveRequest& front = *head_;
    head_ = front.next;
    if (head_ == nullptr) tail_ = nullptr;
    front.next = nullptr;
    --count_;
    return front;
  }

  // Removes every request for which `match(request)` holds, keeping the others in order, and
  // hands each removed one to `take(request)`.
  template <typename Match, typename Take>
  void RemoveIf(Match match, Take take) {
    ReceiveRequest* kept = nullptr;
    ReceiveRequest** link = &head_;
    while (*link != nullptr) {
      ReceiveRequest* request = *link;
      if (match(*request)) {
        *link = request->next;
        request->next = nullptr;
        --count_;
        take(*request);
      } else {
        kept = request;
        link = &request->next;
      }
    }
    tail_ = kept;
  }

 private:
  ReceiveRequest* head_ = nullptr;
  ReceiveRequest* tail_ = nullptr;
  std::size_t count_ = 0;
};

}  // namespace tavro
