#pragma once
// What a device holds, as `info` shows it and as `record` checks a channel selection against it
// before opening anything, so that a refusal says what exists: "no headstage in slot 4", or the
// channel range of a module, where the component would only say "not ready" or "Invalid
// channel name".
#include <optional>
#include <string>
#include <vector>

#include "channel_selection.h"

namespace tavrotool {

class DeviceConnection;

struct ModuleEntry {
  std::string name;  // as the device lists it: "Headstage1", "PanelDigitalIO"
  std::string kind;  // "64-channel headstage", "front-panel digital I/O", ...
  bool openable = false;              // the component opens it (false for a headstage that is not ready)
  std::optional<bool> ready;          // headstages only
  std::string serial;                 // empty when the module has none
  std::vector<std::string> channels;  // empty when it cannot be opened
  std::string note;                   // why it cannot be opened, or what its channel stands for
};

struct DeviceInventory {
  std::string host;
  std::string serial;
  unsigned protocolVersion = 0;
  std::vector<ModuleEntry> modules;  // in the device's order

  const ModuleEntry* Find(const std::string& name) const;
};

// Asks the device for its modules and opens each one that can be opened, to list its channels.
DeviceInventory ReadInventory(DeviceConnection& connection);

// Raises ToolFailure when `selection` names a module the device does not hold or cannot open, or
// a channel the module does not have, saying what exists instead.
void CheckSelection(const DeviceInventory& inventory, const ChannelSelection& selection);

}  // namespace tavrotool
