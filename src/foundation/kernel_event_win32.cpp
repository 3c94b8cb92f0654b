#include <windows.h>

#include <vector>

#include "foundation/exceptions.h"
#include "foundation/kernel_event.h"

namespace tavro {

KernelEvent::KernelEvent(bool manualReset, bool initiallySignalled)
    : handle_(CreateEventA(nullptr, manualReset, initiallySignalled, nullptr)) {
  if (handle_ == nullptr) throw LastError(GetLastError(), "CreateEvent");
}

KernelEvent::~KernelEvent() { CloseHandle(handle_); }

void KernelEvent::Set() {
  if (!SetEvent(handle_)) throw LastError(GetLastError());
}

void KernelEvent::Reset() {
  if (!ResetEvent(handle_)) throw LastError(GetLastError());
}

bool WaitForObject(KernelHandle handle, std::uint32_t milliseconds, const char* function) {
  DWORD result = WaitForSingleObject(handle, milliseconds);
  if (result == WAIT_FAILED) throw LastError(GetLastError(), function);
  return result != WAIT_TIMEOUT;
}

std::uint32_t WaitForAnyObject(std::span<const KernelHandle> handles, std::uint32_t milliseconds) {
  std::vector<HANDLE> list(handles.begin(), handles.end());
  DWORD result = WaitForMultipleObjects(static_cast<DWORD>(list.size()), list.data(), FALSE, milliseconds);
  if (result == WAIT_FAILED) throw LastError(GetLastError());
  return result;
}

}  // namespace tavro
