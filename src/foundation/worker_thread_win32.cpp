#include <windows.h>
#include <process.h>

#include <cerrno>
#include <cstdlib>

#include "foundation/exceptions.h"
#include "foundation/worker_thread.h"

namespace tavro {

struct WorkerThreadPlatform {
  static unsigned __stdcall Start(void* self) {
    return WorkerThread::ThreadEntry(*static_cast<WorkerThread*>(self));
  }
};

namespace {
HANDLE Native(void* handle) { return static_cast<HANDLE>(handle); }
}  // namespace

void WorkerThread::CreateSuspendedThread() {
  // The run-time library's own creation call, so that the library is set up for the thread.
  std::uintptr_t thread = _beginthreadex(nullptr, 0, &WorkerThreadPlatform::Start, this, CREATE_SUSPENDED, nullptr);
  if (thread == 0) throw ErrnoError(errno);
  threadHandle_ = reinterpret_cast<void*>(thread);
}

void WorkerThread::RaiseThreadPriority() {
  if (!SetThreadPriority(Native(threadHandle_), THREAD_PRIORITY_HIGHEST)) throw LastError(GetLastError());
}

void WorkerThread::MatchCallerPriority() noexcept {
  // A worker of lower priority than the thread waiting for it must not be starved by it.
  int caller = GetThreadPriority(GetCurrentThread());
  int worker = GetThreadPriority(Native(threadHandle_));
  if (caller == THREAD_PRIORITY_ERROR_RETURN || worker == THREAD_PRIORITY_ERROR_RETURN) std::abort();
  if (worker < caller && !SetThreadPriority(Native(threadHandle_), caller)) std::abort();
}

std::uint32_t WorkerThread::ResumeThreadOnce() {
  DWORD previous = ResumeThread(Native(threadHandle_));
  // A failed resume must not look like a thread still suspended, or StopAndJoin would loop.
  if (previous == static_cast<DWORD>(-1)) return 0;
  return previous;
}

bool WorkerThread::WaitThreadEnd(std::uint32_t milliseconds) {
  DWORD result = WaitForSingleObject(Native(threadHandle_), milliseconds);
  if (result == WAIT_FAILED) throw LastError(GetLastError());
  return result == WAIT_OBJECT_0;
}

std::optional<std::uint32_t> WorkerThread::ThreadExitCode() {
  if (!WaitThreadEnd(0)) return std::nullopt;
  DWORD code = 0;
  if (!GetExitCodeThread(Native(threadHandle_), &code)) throw LastError(GetLastError());
  return code;
}

void WorkerThread::CloseThread() noexcept {
  if (threadHandle_ != nullptr) CloseHandle(Native(threadHandle_));
  threadHandle_ = nullptr;
}

std::intptr_t WorkerThread::PostOwnerMessage(std::uintptr_t wParam, std::intptr_t lParam) {
  return PostMessageA(static_cast<HWND>(ownerWindow_), ownerMessage_, wParam, lParam);
}

}  // namespace tavro
