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

void OpenDevices::Remove(std::uint32_t address, const CTavroDevice* device) noexcept {
  auto entry = openDevices_.find(address);
  if (entry != openDevices_.end() && entry->second == device) openDevices_.erase(entry);
}

}  // namespace tavro
