#pragma once
// The process-wide registry of open devices, `openDevices`: each bound device object under the
// IPv4 address of its session (the 32-bit address as it stands in the socket address), as a
// plain pointer that never keeps the object alive. Guarded by `openDevicesLock`, which is taken
// before any other lock of the component and never while a device lock is held.
#include <cstdint>
#include <map>

#include "foundation/critical_section.h"

namespace tavro {

class CTavroDevice;

class OpenDevices {
 public:
  // Created when the component is loaded, destroyed when it is unloaded.
  static void Create();
  static void Destroy() noexcept;
  static OpenDevices& Get() noexcept { return *current_; }

  CriticalSection& lock() noexcept { return openDevicesLock_; }

  // REQUIRES: lock() held. The device object open for `address` with a new reference for the
  // caller, or null. An object whose last reference is being dropped is treated as absent.
  CTavroDevice* Find(std::uint32_t address);
  // REQUIRES: lock() held. Enters `device` under `address`, replacing any entry there.
  void Store(std::uint32_t address, CTavroDevice* device);
  // REQUIRES: lock() held. Removes the entry under `address` if it is `device`'s; an entry that
  // has since been replaced by another device object stays.
  void Remove(std::uint32_t address, const CTavroDevice* device) noexcept;

 private:
  OpenDevices() = default;
  static OpenDevices* current_;

  CriticalSection openDevicesLock_;
  std::map<std::uint32_t, CTavroDevice*> openDevices_;
};

}  // namespace tavro
