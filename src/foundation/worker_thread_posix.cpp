// POSIX threads have no "created suspended" state: the thread starts at once and waits at a
// start gate, a suspend count that begins at 1 and that ResumeThreadOnce lowers, as
// ResumeThread does on Windows. Its exit code is kept in memory; the owner joins it once.
//
// Priority: a Windows worker runs at THREAD_PRIORITY_HIGHEST. Here the thread's nice value is
// set two steps below (= more favoured than) its creator's, the same distance that separates
// THREAD_PRIORITY_HIGHEST from normal. Lowering a nice value needs CAP_SYS_NICE or a nice
// limit; when it is refused the thread keeps its creator's priority and starts all the same,
// since a worker that merely runs at normal priority still does its job. Real-time scheduling
// classes are not used: a busy worker there could starve the whole machine.
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "foundation/exceptions.h"
#include "foundation/kernel_event.h"
#include "foundation/worker_thread.h"

namespace tavro {

namespace {

constexpr int kRaisedNiceSteps = 2;
constexpr int kMostFavouredNice = -20;

struct PosixThread {
  pthread_t thread{};
  std::mutex mutex;
  std::condition_variable changed;
  std::uint32_t suspendCount = 1;  // the start gate; the thread runs when it reaches 0
  pid_t tid = 0;                   // known once the thread has reached the gate
  bool ended = false;              // set under mutex as the thread's last act
  std::uint32_t exitCode = 0;
  bool joined = false;
};

PosixThread* Native(void* handle) { return static_cast<PosixThread*>(handle); }

// The nice value of a thread, or nothing when it cannot be read.
std::optional<int> NiceOf(pid_t tid) {
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (nice == -1 && errno != 0) return std::nullopt;
  return nice;
}

}  // namespace

struct WorkerThreadPlatform {
  static void* Start(void* self) {
    WorkerThread& worker = *static_cast<WorkerThread*>(self);
    PosixThread* native = Native(worker.threadHandle_);
    {
      std::unique_lock<std::mutex> hold(native->mutex);
      native->tid = gettid();
      native->changed.notify_all();
      native->changed.wait(hold, [native] { return native->suspendCount == 0; });
    }
    std::uint32_t code = WorkerThread::ThreadEntry(worker);
    std::lock_guard<std::mutex> hold(native->mutex);
    native->exitCode = code;
    native->ended = true;
    native->changed.notify_all();
    return nullptr;
  }
};

void WorkerThread::CreateSuspendedThread() {
  auto* native = new PosixThread;
  threadHandle_ = native;
  int rc = pthread_create(&native->thread, nullptr, &WorkerThreadPlatform::Start, this);
  if (rc != 0) {
    delete native;
    threadHandle_ = nullptr;
    throw ErrnoError(rc);
  }
  // The priority is set by thread id, which the thread publishes when it reaches the gate.
  std::unique_lock<std::mutex> hold(native->mutex);
  native->changed.wait(hold, [native] { return native->tid != 0; });
}

void WorkerThread::RaiseThreadPriority() {
  PosixThread* native = Native(threadHandle_);
  std::optional<int> creator = NiceOf(gettid());
  if (!creator) return;
  int target = *creator - kRaisedNiceSteps;
  if (target < kMostFavouredNice) target = kMostFavouredNice;
  std::lock_guard<std::mutex> hold(native->mutex);
  // Refused without the privilege: the thread keeps normal priority (see above).
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(native->tid), target);
}

void WorkerThread::MatchCallerPriority() noexcept {
  PosixThread* native = Native(threadHandle_);
  // Held so that the thread cannot end, and its id be reused, while its priority is changed.
  std::lock_guard<std::mutex> hold(native->mutex);
  if (native->ended) return;
  std::optional<int> caller = NiceOf(gettid());
  std::optional<int> worker = NiceOf(native->tid);
  // Favouring the worker is best effort here: a refusal leaves it where it is.
  if (caller && worker && *worker > *caller) (void)setpriority(PRIO_PROCESS, static_cast<id_t>(native->tid), *caller);
}

std::uint32_t WorkerThread::ResumeThreadOnce() {
  PosixThread* native = Native(threadHandle_);
  std::lock_guard<std::mutex> hold(native->mutex);
  std::uint32_t previous = native->suspendCount;
  if (previous > 0 && --native->suspendCount == 0) native->changed.notify_all();
  return previous;
}

bool WorkerThread::WaitThreadEnd(std::uint32_t milliseconds) {
  PosixThread* native = Native(threadHandle_);
  {
    std::unique_lock<std::mutex> hold(native->mutex);
    auto ended = [native] { return native->ended; };
    if (milliseconds == kInfinite) {
      native->changed.wait(hold, ended);
    } else if (!native->changed.wait_for(hold, std::chrono::milliseconds(milliseconds), ended)) {
      return false;
    }
    if (native->joined) return true;
    native->joined = true;
  }
  // Only the owner waits, so the join happens once; the thread has finished its last act.
  pthread_join(native->thread, nullptr);
  return true;
}

std::optional<std::uint32_t> WorkerThread::ThreadExitCode() {
  PosixThread* native = Native(threadHandle_);
  std::lock_guard<std::mutex> hold(native->mutex);
  if (!native->ended) return std::nullopt;
  return native->exitCode;
}

void WorkerThread::CloseThread() noexcept {
  PosixThread* native = Native(threadHandle_);
  if (native == nullptr) return;
  // Normally joined already by StopAndJoin. Should that have failed, the thread is let through
  // its gate and joined here, so that it never runs on freed state.
  {
    std::lock_guard<std::mutex> hold(native->mutex);
    native->suspendCount = 0;
    native->changed.notify_all();
  }
  WaitThreadEnd(kInfinite);
  delete native;
  threadHandle_ = nullptr;
}

std::intptr_t WorkerThread::PostOwnerMessage(std::uintptr_t, std::intptr_t) { return 0; }

}  // namespace tavro
