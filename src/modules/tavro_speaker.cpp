/*
 * Passes volume reads and writes straight to the device session and opens the one output channel
 * by exact name; the object has no volume of its own to keep in step.
 */
#include "modules/tavro_speaker.h"

#include "device/tavro_device.h"
#include "foundation/exceptions.h"
#include "modules/channel_name_grammar.h"
#include "modules/tavro_channel.h"

namespace tavro {

namespace {
constexpr const wchar_t* kChannelName = L"ao1";
}  // namespace

TavroSpeaker::TavroSpeaker(TavroDevice& device) : TavroSubModule(device, {kChannelName}) {}

std::unique_ptr<TavroModule> TavroSpeaker::OpenModule(const wchar_t*) {
  throw MessageError("There are no sub-modules on the Speaker");
}

std::unique_ptr<TavroChannel> TavroSpeaker::OpenChannel(const wchar_t* name) {
  // Unlike a headstage, which opens "ai01" as ai1, this comparison refuses "ao01" and "ao1x".
  if (!NameIs(name, kChannelName)) throw MessageError("Invalid channel name");
  return std::make_unique<SpeakerChannel>(device());
}

double TavroSpeaker::Volume() const { return device().speakerVolume(); }

void TavroSpeaker::SetVolume(double volume) { device().SetSpeakerVolume(volume); }

}  // namespace tavro
