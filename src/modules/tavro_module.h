#pragma once
// A module of a device: the device itself (the root), a headstage, the front-panel analog input,
// the front-panel digital input/output block or the audio monitor speaker. Every module answers
// the same five questions; the device's tree is one level deep.
//
// Modules take no locks. Operations that reach the device (only TavroDevice::OpenModule does)
// need the caller to hold the session lock.
#include <memory>
#include <string>
#include <vector>

namespace tavro {

class TavroChannel;

using NameList = std::vector<std::wstring>;

class TavroModule {
 public:
  // Names of the sub-modules that can be listed below this module.
  virtual const NameList& InstalledModules() const = 0;
  // Names of this module's channels.
  virtual const NameList& Channels() const = 0;
  // Opens a sub-module by name; the caller owns the result. `name` is a null-terminated wide
  // string; a null pointer is taken as the empty name.
  virtual std::unique_ptr<TavroModule> OpenModule(const wchar_t* name) = 0;
  // Opens a channel by name; the caller owns the result. Never talks to the device.
  virtual std::unique_ptr<TavroChannel> OpenChannel(const wchar_t* name) = 0;
  // The factory serial number as text: four lower-case hexadecimal digits, or empty for a
  // module that has none.
  virtual std::wstring SerialNumber() const = 0;
  virtual ~TavroModule();

 protected:
  TavroModule() = default;
  TavroModule(const TavroModule&) = delete;
  TavroModule& operator=(const TavroModule&) = delete;
};

}  // namespace tavro
