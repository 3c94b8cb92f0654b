// POSIX events: an atomic state, a mutex and a condition variable per event, no file descriptor.
// WaitForAnyObject registers one waiter record on every event it waits for; Set wakes the
// registered waiters, which then look at the events again in index order.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "foundation/exceptions.h"
#include "foundation/kernel_event.h"

namespace tavro {
namespace {

struct AnyWaiter {
  std::mutex mutex;
  std::condition_variable wake;
  bool notified = false;
};

// The state is an atomic flag, so that setting and resetting an event nobody waits for (the
// common case: a receive completes before anyone asks for it) takes no lock and makes no system
// call. Waiters announce themselves in `waiters` before they look at the flag under the mutex;
// a setter that sees no waiter after raising the flag is done, and one that sees waiters passes
// through the mutex (so that none is between its look and its sleep) and wakes them.
//
// Each state has cache lines of its own: its setter (often a receiving thread) and its waiters
// would otherwise contend for lines with whatever was allocated beside it.
struct alignas(64) EventState {
  std::atomic<bool> signalled;
  std::atomic<int> waiters{0};  // single and any waiters, registered or about to look
  const bool manualReset;
  std::mutex mutex;
  std::condition_variable signalledChanged;
  std::vector<AnyWaiter*> anyWaiters;  // guarded by mutex

  EventState(bool manual, bool initial) : signalled(initial), manualReset(manual) {}

  // Takes the signal if it is there (an automatic-reset event is reset by it). Sequentially
  // consistent, as the waiter's announcement before it and the setter's look after raising.
  bool TryConsume() {
    if (manualReset) return signalled.load();
    bool expected = true;
    return signalled.compare_exchange_strong(expected, false);
  }
};

EventState* State(KernelHandle handle) { return static_cast<EventState*>(handle); }

// The waiter's entries in the first `count` events' lists, removed again when it goes.
struct Registration {
  Registration(std::span<const KernelHandle> handles, AnyWaiter& waiter) : handles(handles), waiter(waiter) {}
  ~Registration() { Undo(); }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

  void Undo() {
    for (std::size_t i = 0; i < count; ++i) {
      EventState* state = State(handles[i]);
      std::lock_guard<std::mutex> hold(state->mutex);
      auto& list = state->anyWaiters;
      list.erase(std::remove(list.begin(), list.end(), &waiter), list.end());
      state->waiters.fetch_sub(1, std::memory_order_relaxed);
    }
    count = 0;
  }

  std::span<const KernelHandle> handles;
  AnyWaiter& waiter;
  std::size_t count = 0;
};

using Clock = std::chrono::steady_clock;

Clock::time_point DeadlineAfter(std::uint32_t milliseconds) {
  return Clock::now() + std::chrono::milliseconds(milliseconds);
}

}  // namespace

KernelEvent::KernelEvent(bool manualReset, bool initiallySignalled)
    : handle_(new (std::nothrow) EventState(manualReset, initiallySignalled)) {
  if (handle_ == nullptr) throw LastError(ENOMEM, "CreateEvent");
}

KernelEvent::~KernelEvent() { delete State(handle_); }

namespace {

// Wakes the waiters of an event whose flag has just been raised.
void WakeWaiters(EventState& state) {
  {
    std::lock_guard<std::mutex> hold(state.mutex);
    // An any-waiter is told while the event's mutex is held: it unregisters under that mutex
    // before it returns, so it cannot be gone yet.
    for (AnyWaiter* waiter : state.anyWaiters) {
      {
        std::lock_guard<std::mutex> holdWaiter(waiter->mutex);
        waiter->notified = true;
      }
      waiter->wake.notify_one();
    }
  }
  // Single waiters are woken outside the mutex, so that they do not wake into a held lock.
  state.signalledChanged.notify_all();
}

}  // namespace

void KernelEvent::Set(KernelHandle handle) {
  EventState* state = State(handle);
  // Already signalled: whoever waits has been woken by the set that raised it.
  if (state->signalled.exchange(true, std::memory_order_seq_cst)) return;
  if (state->waiters.load(std::memory_order_seq_cst) == 0) return;
  WakeWaiters(*state);
}

void KernelEvent::SetAll(std::span<const KernelHandle> handles) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer does not model fences: an exchange per event, as Set does.
  for (KernelHandle handle : handles) Set(handle);
#else
  // Plain stores, each of which may miss the cache, overlap; the fence then orders all of them
  // before the looks for waiters, as the exchange does for one event in Set. An event that was
  // signalled already has its waiters woken once more, which they take as a look for nothing.
  for (KernelHandle handle : handles) State(handle)->signalled.store(true, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  for (KernelHandle handle : handles) {
    EventState* state = State(handle);
    if (state->waiters.load(std::memory_order_seq_cst) != 0) WakeWaiters(*state);
  }
#endif
}

void KernelEvent::Reset(KernelHandle handle) { State(handle)->signalled.store(false, std::memory_order_release); }

bool WaitForObject(KernelHandle handle, std::uint32_t milliseconds, const char* function) {
  (void)function;  // an in-memory wait cannot fail
  EventState* state = State(handle);
  if (state->TryConsume()) return true;
  if (milliseconds == 0) return false;
  state->waiters.fetch_add(1, std::memory_order_seq_cst);
  bool got;
  {
    std::unique_lock<std::mutex> hold(state->mutex);
    auto consumed = [state] { return state->TryConsume(); };
    if (milliseconds == kInfinite) {
      state->signalledChanged.wait(hold, consumed);
      got = true;
    } else {
      got = state->signalledChanged.wait_until(hold, DeadlineAfter(milliseconds), consumed);
    }
  }
  state->waiters.fetch_sub(1, std::memory_order_relaxed);
  return got;
}

std::uint32_t WaitForAnyObject(std::span<const KernelHandle> handles, std::uint32_t milliseconds) {
  // As WaitForMultipleObjects, a wait for nothing is refused rather than left to time out.
  if (handles.empty()) throw LastError(EINVAL);
  const bool unbounded = milliseconds == kInfinite;
  const Clock::time_point deadline = unbounded ? Clock::time_point::max() : DeadlineAfter(milliseconds);
  AnyWaiter waiter;
  for (;;) {
    // Look at the events in index order, registering on those not signalled yet, so that a
    // Set after the look wakes this waiter. The registration is undone on every way out, so
    // that no event keeps a pointer to this waiter once it has returned.
    Registration registration(handles, waiter);
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < handles.size() && !found; ++i) {
      EventState* state = State(handles[i]);
      std::lock_guard<std::mutex> hold(state->mutex);
      state->waiters.fetch_add(1, std::memory_order_seq_cst);
      if (state->TryConsume()) {
        state->waiters.fetch_sub(1, std::memory_order_relaxed);
        found = i;
      } else {
        state->anyWaiters.push_back(&waiter);
        registration.count = i + 1;
      }
    }
    if (found) return static_cast<std::uint32_t>(*found);
    bool timedOut = false;
    {
      std::unique_lock<std::mutex> hold(waiter.mutex);
      if (unbounded) {
        waiter.wake.wait(hold, [&] { return waiter.notified; });
      } else if (!waiter.wake.wait_until(hold, deadline, [&] { return waiter.notified; })) {
        timedOut = true;
      }
      waiter.notified = false;
    }
    if (timedOut) {
      registration.Undo();
      // One last look, so an event signalled right at the deadline is not missed.
      for (std::size_t i = 0; i < handles.size(); ++i) {
        if (State(handles[i])->TryConsume()) return static_cast<std::uint32_t>(i);
      }
      return kWaitTimedOut;
    }
  }
}

}  // namespace tavro
