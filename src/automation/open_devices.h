#pragma once
// The process-wide registry of open devices, `openDevices`: each bound device object under the
// IPv4 address of its session (the 32-bit address as it stands in the socket address), as a
// plain pointer that never keeps the object alive. Guarded by `openDevicesLock`, which is taken
// before any other lock of the component and never while a device lock is held.
//
// A device object being released is "closing" for its address from the moment its last reference
// goes until its session has been torn down: its session still holds the device's one control
// connection, so no new session may be made for that address meanwhile. An open meets such an
// address and waits, outside the lock, which the release needs, until the closing has ended.
#include <cstdint>
#include <map>
#include <set>

#include "foundation/critical_section.h"
#include "foundation/kernel_event.h"
#include "foundation/thread_annotations.h"
#include "streaming/data_session.h"

namespace tavro {

class CTavroDevice;

class OpenDevices {
 public:
  // Created when the component is loaded, destroyed when it is unloaded.
  static void Create();
  static void Destroy() noexcept;
  static OpenDevices& Get() noexcept { return *current_; }

  CriticalSection& lock() noexcept RETURN_CAPABILITY(openDevicesLock_) { return openDevicesLock_; }

  // REQUIRES: lock() held. The device object open for `address` with a new reference for the
  // caller, or null. An object whose last reference is being dropped is treated as absent.
  CTavroDevice* Find(std::uint32_t address) REQUIRES(openDevicesLock_);
  // REQUIRES: lock() held. Enters `device` under `address`, replacing any entry there.
  void Store(std::uint32_t address, CTavroDevice* device) REQUIRES(openDevicesLock_);
  // REQUIRES: lock() held. True while a device object for `address` is closing: entered and
  // already without references, or between BeginClosing and EndClosing. The caller then resets
  // the closing event with PrepareToWait, leaves the lock and calls WaitForClosing before it
  // looks again.
  bool Closing(std::uint32_t address) const REQUIRES(openDevicesLock_);
  void PrepareToWait() REQUIRES(openDevicesLock_);
  // Waits, without the lock, until a closing ends (or briefly, so that no wake-up can be missed).
  void WaitForClosing() EXCLUDES(openDevicesLock_);

  // Takes `device`'s entry under `address` out (an entry since replaced by another device object
  // stays) and marks the address closing until EndClosing. Each takes the lock itself and never
  // raises.
  void BeginClosing(std::uint32_t address, const CTavroDevice* device) noexcept EXCLUDES(openDevicesLock_);
  void EndClosing(std::uint32_t address) noexcept EXCLUDES(openDevicesLock_);

 private:
  OpenDevices() = default;
  static OpenDevices* current_;

  // Outermost of the component's locks.
  CriticalSection openDevicesLock_ ACQUIRED_BEFORE(networkThreadLock);
  std::map<std::uint32_t, CTavroDevice*> openDevices_ GUARDED_BY(openDevicesLock_);
  std::multiset<std::uint32_t> closing_ GUARDED_BY(openDevicesLock_);
  // Set whenever a closing ends; reset by an open that is about to wait for one.
  KernelEvent closingEnded_{true, false};
};

}  // namespace tavro
