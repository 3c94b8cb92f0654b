// Arbitrary module and channel names, as clients give them, against one session with an
// in-process simulator on .93.1 of the test network (a 64-channel headstage in slot 1, a
// microcontroller headstage in slot 2, a 64-channel headstage not ready in slot 3).
//
// The first byte picks where the name goes: the device's OpenModule, or OpenModule or
// OpenChannel of one of its modules; its top bit says how the rest is read (one character per
// byte, or 16-bit code units, less significant byte first). A name is either refused with one of
// the system's failures or opens what one of the names the module lists opens: a channel with
// the identifier of one of its listed channels, a module with the channels and serial number of
// one of the listed modules. Nothing else, and never a crash or an out-of-bounds read.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/tavro_device.h"
#include "foundation/exceptions.h"
#include "foundation/winsock_startup.h"
#include "fuzz_support.h"
#include "modules/tavro_channel.h"
#include "sim/simulator.h"

namespace {

struct Listed {
  std::unique_ptr<tavro::TavroModule> module;
  std::vector<std::uint16_t> channelIds;  // of the names the module lists
};

class Harness {
 public:
  Harness()
      : simulator_([] {
          tavrosim::SimulatorConfig config;
          config.address = fuzzsupport::Address(93, 1);
          config.headstages[0] = {2, 0x11, 1, 0x0102};
          config.headstages[1] = {1, 0x11, 1, 0x0304};
          config.headstages[2] = {2, 0, 0, 0x0506};
          return config;
        }()),
        device_(fuzzsupport::Wide(fuzzsupport::Address(93, 1)).c_str(), 49576, 49576) {
    // A copy: each OpenModule asks the device again and rebuilds the list.
    const tavro::NameList names = device_.InstalledModules();
    for (const std::wstring& name : names) {
      try {
        Listed listed{device_.OpenModule(name.c_str()), {}};
        for (const std::wstring& channel : listed.module->Channels()) {
          listed.channelIds.push_back(listed.module->OpenChannel(channel.c_str())->ID());
        }
        modules_.push_back(std::move(listed));
      } catch (const tavro::MessageError&) {
        // Listed but not to be opened (the analog output, the line output, a headstage not ready).
      }
    }
  }

  void Run(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    std::wstring name;
    if (data[0] & 0x80) {
      for (std::size_t i = 1; i + 1 < size; i += 2) name.push_back(static_cast<wchar_t>(data[i] | data[i + 1] << 8));
    } else {
      for (std::size_t i = 1; i < size; ++i) name.push_back(static_cast<wchar_t>(data[i]));
    }
    const int target = data[0] & 0x7F;
    try {
      if (target == 0) {
        CheckModule(device_.OpenModule(name.c_str()));
        return;
      }
      Listed& listed = modules_[static_cast<std::size_t>(target - 1) / 2 % modules_.size()];
      if (target % 2 == 1) {
        const std::uint16_t id = listed.module->OpenChannel(name.c_str())->ID();
        FUZZ_CHECK(std::find(listed.channelIds.begin(), listed.channelIds.end(), id) != listed.channelIds.end(),
                   "a channel the module does not list");
      } else {
        listed.module->OpenModule(name.c_str());
        FUZZ_CHECK(false, "a sub-module opened below a module");
      }
    } catch (const tavro::MessageError&) {
      // Refused: the name is not one the module knows.
    }
  }

 private:
  void CheckModule(std::unique_ptr<tavro::TavroModule> module) {
    for (const Listed& listed : modules_) {
      if (listed.module->Channels() == module->Channels() &&
          listed.module->SerialNumber() == module->SerialNumber()) {
        return;
      }
    }
    FUZZ_CHECK(false, "a module that none of the listed names opens");
  }

  tavro::WinsockStartup winsock_;
  tavrosim::Simulator simulator_;
  tavro::TavroDevice device_;
  std::vector<Listed> modules_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Names longer than this only repeat what the reading of the first characters decides.
  if (size > 4096) return -1;
  static Harness harness;
  harness.Run(data, size);
  return 0;
}
