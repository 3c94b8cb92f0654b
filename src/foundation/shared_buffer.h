#pragma once
// A byte block shared by reference count. The count is a plain integer: every holder of one
// block is used under one lock, or by one thread at a time.
#include <cstddef>
#include <cstdint>

namespace tavro {

class SharedBuffer {
 public:
  SharedBuffer() = default;
  // Takes ownership of a block allocated with new[]. If the count cannot be allocated, the
  // block is freed and std::bad_alloc propagates.
  explicit SharedBuffer(std::uint8_t* block);
  SharedBuffer(const SharedBuffer& other);
  SharedBuffer& operator=(const SharedBuffer& other);
  ~SharedBuffer();

  // Replaces the held block (releasing the old one) with a new block of `size` bytes.
  void Allocate(std::size_t size);

  std::uint8_t* Data() const { return block_; }
  bool Empty() const { return block_ == nullptr; }
  std::int32_t Holders() const { return count_ == nullptr ? 0 : *count_; }

 private:
  void Release();

  std::uint8_t* block_ = nullptr;
  std::int32_t* count_ = nullptr;
};

}  // namespace tavro
