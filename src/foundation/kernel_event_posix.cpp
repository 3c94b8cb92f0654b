// POSIX events: a mutex, a condition variable and a state per event, no file descriptor.
// WaitForAnyObject registers one waiter record on every event it waits for; Set wakes the
// registered waiters, which then look at the events again in index order.
#include <algorithm>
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

struct EventState {
  std::mutex mutex;
  std::condition_variable signalledChanged;
  bool manualReset;
  bool signalled;
  int singleWaiters = 0;
  std::vector<AnyWaiter*> anyWaiters;

  EventState(bool manual, bool initial) : manualReset(manual), signalled(initial) {}

  // Takes the signal if it is there; caller holds mutex.
  bool TryConsume() {
    if (!signalled) return false;
    if (!manualReset) signalled = false;
    return true;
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

void KernelEvent::Set() {
  EventState* state = State(handle_);
  std::lock_guard<std::mutex> hold(state->mutex);
  state->signalled = true;
  if (state->singleWaiters > 0) state->signalledChanged.notify_all();
  for (AnyWaiter* waiter : state->anyWaiters) {
    std::lock_guard<std::mutex> holdWaiter(waiter->mutex);
    waiter->notified = true;
    waiter->wake.notify_one();
  }
}

void KernelEvent::Reset() {
  EventState* state = State(handle_);
  std::lock_guard<std::mutex> hold(state->mutex);
  state->signalled = false;
}

bool WaitForObject(KernelHandle handle, std::uint32_t milliseconds, const char* function) {
  (void)function;  // an in-memory wait cannot fail
  EventState* state = State(handle);
  std::unique_lock<std::mutex> hold(state->mutex);
  if (state->TryConsume()) return true;
  if (milliseconds == 0) return false;
  ++state->singleWaiters;
  bool got;
  if (milliseconds == kInfinite) {
    state->signalledChanged.wait(hold, [state] { return state->signalled; });
    got = true;
  } else {
    got = state->signalledChanged.wait_until(hold, DeadlineAfter(milliseconds),
                                             [state] { return state->signalled; });
  }
  --state->singleWaiters;
  return got && state->TryConsume();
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
      if (state->TryConsume()) {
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
        EventState* state = State(handles[i]);
        std::lock_guard<std::mutex> hold(state->mutex);
        if (state->TryConsume()) return static_cast<std::uint32_t>(i);
      }
      return kWaitTimedOut;
    }
  }
}

}  // namespace tavro
