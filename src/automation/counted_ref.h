#pragma once
// A counted reference to an automation object: the object's reference count is incremented when
// the reference is stored and decremented when it is dropped. Move-only, so every increment has
// exactly one matching decrement.
#include <utility>

namespace tavro {

template <class T>
class CountedRef {
 public:
  CountedRef() = default;
  explicit CountedRef(T* object) : object_(object) {
    if (object_) object_->AddRef();
  }
  // Takes over a reference the caller already owns, such as that of a newly made object.
  static CountedRef Adopt(T* object) noexcept {
    CountedRef adopted;
    adopted.object_ = object;
    return adopted;
  }
  ~CountedRef() { Reset(); }
  CountedRef(CountedRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  CountedRef& operator=(CountedRef&& other) noexcept {
    if (this != &other) {
      Reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  CountedRef(const CountedRef&) = delete;
  CountedRef& operator=(const CountedRef&) = delete;

  void Reset() noexcept {
    if (T* object = std::exchange(object_, nullptr)) object->Release();
  }
  // Hands the reference over to the caller, for instance into a client's result.
  T* Detach() noexcept { return std::exchange(object_, nullptr); }
  T* get() const noexcept { return object_; }
  T* operator->() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

}  // namespace tavro
