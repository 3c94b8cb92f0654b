#include "automation/open_devices.h"

#include "automation/ctavro_device.h"

namespace tavro {

OpenDevices* OpenDevices::current_ = nullptr;

void OpenDevices::Create() { current_ = new OpenDevices; }

void OpenDevices::Destroy() noexcept {
  delete current_;
  current_ = nullptr;
}

CTavroDevice* OpenDevices::Find(std::uint32_t address) {
  auto entry = openDevices_.find(address);
  if (entry == openDevices_.end() || !entry->second->AddRefIfAlive()) return nullptr;
  return entry->second;
}

void OpenDevices::Store(std::uint32_t address, CTavroDevice* device) { openDevices_[address] = device; }

bool OpenDevices::Closing(std::uint32_t address) const {
  // An entry that Find did not hand out belongs to an object whose release has begun but which
  // has not yet come to BeginClosing.
  return closing_.count(address) != 0 || openDevices_.count(address) != 0;
}

void OpenDevices::PrepareToWait() { closingEnded_.Reset(); }

void OpenDevices::WaitForClosing() {
  // The event may have been reset again by another open after this one's closing ended; the
  // short bound makes that cost a moment, never a hang.
  constexpr std::uint32_t kRecheckMilliseconds = 50;
  WaitForObject(closingEnded_.GetHandle(), kRecheckMilliseconds, nullptr);
}

void OpenDevices::BeginClosing(std::uint32_t address, const CTavroDevice* device) noexcept {
  CriticalSection::Guard guard(openDevicesLock_);
  auto entry = openDevices_.find(address);
  if (entry != openDevices_.end() && entry->second == device) openDevices_.erase(entry);
  closing_.insert(address);
}

void OpenDevices::EndClosing(std::uint32_t address) noexcept {
  CriticalSection::Guard guard(openDevicesLock_);
  if (auto closing = closing_.find(address); closing != closing_.end()) closing_.erase(closing);
  try {
    closingEnded_.Set();
  } catch (...) {
    // An open waiting for this closing looks again after its short wait all the same.
  }
}

}  // namespace tavro
