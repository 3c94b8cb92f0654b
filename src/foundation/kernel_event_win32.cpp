#include <windows.h>

#include <type_traits>

#include "foundation/exceptions.h"
#include "foundation/kernel_event.h"

namespace tavro {

KernelEvent::KernelEvent(bool manualReset, bool initiallySignalled)
    : handle_(CreateEventA(nullptr, manualReset, initiallySignalled, nullptr)) {
  if (handle_ == nullptr) throw LastError(GetLastError(), "CreateEvent");
}

KernelEvent::~KernelEvent() { CloseHandle(handle_); }

void KernelEvent::Set(KernelHandle handle) {
  if (!SetEvent(handle)) throw LastError(GetLastError());
}

void KernelEvent::SetAll(std::span<const KernelHandle> handles) {
  for (KernelHandle handle : handles) Set(handle);
}

void KernelEvent::Reset(KernelHandle handle) {
  if (!ResetEvent(handle)) throw LastError(GetLastError());
}

bool WaitForObject(KernelHandle handle, std::uint32_t milliseconds, const char* function) {
  DWORD result = WaitForSingleObject(handle, milliseconds);
  if (result == WAIT_FAILED) throw LastError(GetLastError(), function);
  // Anything but a time-out counts as signalled, since failure has already been raised.
  return result != WAIT_TIMEOUT;
}

std::uint32_t WaitForAnyObject(std::span<const KernelHandle> handles, std::uint32_t milliseconds) {
  // A KernelHandle is the HANDLE itself: the list is passed as it is, nothing is copied.
  static_assert(std::is_same_v<KernelHandle, HANDLE>);
  // FALSE asks for any one object, not all. WAIT_OBJECT_0 is 0, so the result is already the
  // index, and WAIT_TIMEOUT equals kWaitTimedOut. An empty list or one above MAXIMUM_WAIT_OBJECTS
  // makes the call fail.
  DWORD result = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, milliseconds);
  if (result == WAIT_FAILED) throw LastError(GetLastError());
  return result;
}

}  // namespace tavro
