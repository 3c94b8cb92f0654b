#pragma once
// Exclusive ownership of one internal object, as an automation object holds its `inner`. The
// deleter is captured where the object is handed over, so the automation classes can hold
// internal objects whose classes they only declare.
#include <utility>

namespace tavro {

template <class T>
class Owned {
 public:
  Owned() = default;
  // Takes ownership of `object`, which is destroyed as a U.
  template <class U>
  explicit Owned(U* object) : object_(object), destroy_([](T* p) { delete static_cast<U*>(p); }) {}
  ~Owned() { Reset(); }
  Owned(Owned&& other) noexcept
      : object_(std::exchange(other.object_, nullptr)), destroy_(other.destroy_) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      Reset();
      object_ = std::exchange(other.object_, nullptr);
      destroy_ = other.destroy_;
    }
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;

  // Destroys the object now; afterwards the holder is empty.
  void Reset() noexcept {
    if (T* object = std::exchange(object_, nullptr)) destroy_(object);
  }
  T* get() const noexcept { return object_; }
  T* operator->() const noexcept { return object_; }
  T& operator*() const noexcept { return *object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
  void (*destroy_)(T*) = nullptr;
};

}  // namespace tavro
