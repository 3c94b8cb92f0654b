#include "foundation/shared_buffer.h"

#include <new>

namespace tavro {

std::uint8_t* SharedBuffer::NewBlock(std::size_t size) {
  const std::size_t lines = size == 0 ? 1 : (size + kBlockAlignment - 1) / kBlockAlignment;
  return new (std::align_val_t{kBlockAlignment}) std::uint8_t[lines * kBlockAlignment];
}

void SharedBuffer::DeleteBlock(std::uint8_t* block) noexcept {
  ::operator delete[](block, std::align_val_t{kBlockAlignment});
}

SharedBuffer::SharedBuffer(std::uint8_t* block) : block_(block) {
  if (block_ == nullptr) return;
  try {
    count_ = new std::int32_t(1);
  } catch (...) {
    DeleteBlock(block_);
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
  SharedBuffer fresh(NewBlock(size));
  *this = fresh;
}

void SharedBuffer::Release() {
  if (count_ == nullptr) return;
  if (--*count_ == 0) {
    delete count_;
    DeleteBlock(block_);
  }
  block_ = nullptr;
  count_ = nullptr;
}

}  // namespace tavro
