#pragma once
// A byte block shared by reference count. The count is a plain integer: every holder of one
// block is used under one lock, or by one thread at a time.
//
// Blocks begin on a cache line and fill whole lines, so that a block shares no line with other
// objects: a data buffer is filled by the thread that receives while the objects around it are
// written by others, and a shared line would pass between their caches at every datagram.
#include <cstddef>
#include <cstdint>

namespace tavro {

class SharedBuffer {
 public:
  static constexpr std::size_t kBlockAlignment = 64;

  // A block of at least `size` bytes (at least one) for a holder to take; raises std::bad_alloc.
  static std::uint8_t* NewBlock(std::size_t size);

  SharedBuffer() = default;
  // Takes ownership of a block from NewBlock. If the count cannot be allocated, the block is
  // freed and std::bad_alloc propagates.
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
  static void DeleteBlock(std::uint8_t* block) noexcept;
  void Release();

  std::uint8_t* block_ = nullptr;
  std::int32_t* count_ = nullptr;
};

}  // namespace tavro
