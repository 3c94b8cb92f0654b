#pragma once
// Waitable kernel objects: the abstract KernelDispatcherObject, the KernelEvent, and the two waits
// the component uses (one object with a time-out; any of several).
// Windows: event HANDLEs, WaitForSingleObject, WaitForMultipleObjects.
// POSIX: an event is a small object in memory (a mutex, a condition variable and a state), not a
// file descriptor, so a session can own thousands of them; its handle is its address.
#include <cstddef>
#include <cstdint>
#include <span>

namespace tavro {

using KernelHandle = void*;

constexpr std::uint32_t kInfinite = 0xFFFFFFFF;   // no time limit
constexpr std::uint32_t kWaitTimedOut = 0x102;    // WAIT_TIMEOUT

class KernelDispatcherObject {
 public:
  virtual KernelHandle GetHandle() const = 0;
  virtual ~KernelDispatcherObject() = default;
};

class KernelEvent final : public KernelDispatcherObject {
 public:
  // Raises LastError "CreateEvent" when the event cannot be created.
  KernelEvent(bool manualReset, bool initiallySignalled);
  ~KernelEvent() override;
  KernelEvent(const KernelEvent&) = delete;
  KernelEvent& operator=(const KernelEvent&) = delete;

  KernelHandle GetHandle() const override { return handle_; }

  // Signal and reset; a failure raises LastError without a function name.
  void Set() { Set(handle_); }
  void Reset() { Reset(handle_); }
  // The same through the handle alone, for a signaller that keeps the handle beside the rest of
  // what it writes rather than reading it out of the event object.
  static void Set(KernelHandle handle);
  static void Reset(KernelHandle handle);
  // Sets every event of `handles`, for a thread that completes many receives at once. POSIX: the
  // events' flags are raised first and their waiters looked for after one fence, so that the
  // flags' cache misses overlap where a set at a time would wait for each in turn. Windows: one
  // SetEvent after another; a failure raises as Set, the events after it left as they were.
  static void SetAll(std::span<const KernelHandle> handles);

 private:
  KernelHandle handle_;
};

// Waits until the object is signalled (true) or the time-out passes (false). An automatic-reset
// event is reset by a successful wait. A failed wait raises LastError with `function` as the
// function name (which may be null).
bool WaitForObject(KernelHandle handle, std::uint32_t milliseconds, const char* function);

// Waits for any of the objects: returns the index of the first signalled one (the lowest index
// when several are), kWaitTimedOut when the time-out passed, or any other result the platform
// reports. A failed wait (WAIT_FAILED) raises LastError without a function name.
std::uint32_t WaitForAnyObject(std::span<const KernelHandle> handles, std::uint32_t milliseconds);

}  // namespace tavro
