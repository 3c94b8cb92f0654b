/*
 * Implements a byte block shared through a heap-allocated count: copies point at the same block
 * and count, and the holder that brings the count to zero frees both.
 */
#include "foundation/shared_buffer.h"

#include <new>

namespace tavro {

SharedBuffer::SharedBuffer(std::uint8_t* block) : block_(block) {
  if (block_ == nullptr) return;
  try {
    count_ = new std::int32_t(1);
  } catch (...) {
    delete[] block_;
    block_ = nullptr;
    throw;
  }
}

SharedBuffer::SharedBuffer(const SharedBuffer& other) : block_(other.block_), count_(other.count_) {
  if (count_ != nullptr) ++*count_;
}

SharedBuffer& SharedBuffer::operator=(const SharedBuffer& other) {
  if (this == &other) return *this;
  // Counted up before Release, so that a block both sides already share cannot reach zero in
  // between.
  if (other.count_ != nullptr) ++*other.count_;
  Release();
  block_ = other.block_;
  count_ = other.count_;
  return *this;
}

SharedBuffer::~SharedBuffer() { Release(); }

void SharedBuffer::Allocate(std::size_t size) {
  // Size 0 still gets one byte. The assignment raises the new count to 2, and the end of `fresh`
  // brings it back to 1.
  SharedBuffer fresh(new std::uint8_t[size == 0 ? 1 : size]);
  *this = fresh;
}

void SharedBuffer::Release() {
  if (count_ == nullptr) return;
  if (--*count_ == 0) {
    delete count_;
    delete[] block_;
  }
  block_ = nullptr;
  count_ = nullptr;
}

}  // namespace tavro
