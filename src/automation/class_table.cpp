/*
 * Finds the creator for a class identifier and makes that class's factory when a client first asks
 * for it. A lookup walks the table, takes or fills the factory slot with the same index, and
 * answers through the factory's QueryInterface. Slots are filled under the module lock and keep
 * their factory until ReleaseClassFactories empties them.
 */
#include "automation/class_table.h"

#include <new>

#include "automation/ctavro.h"
#include "automation/ctavro_analog_acquisition.h"
#include "automation/ctavro_channel.h"
#include "automation/ctavro_data_buffer.h"
#include "automation/ctavro_digital_input_streaming.h"
#include "automation/ctavro_module.h"
#include "automation/ctavro_panel_analog_input.h"
#include "automation/ctavro_speaker.h"
#include "automation/resource_ids.h"
#include "automation/server_module.h"
#include "tavroapi_h.h"

namespace tavro {
namespace {

const ClassEntry kClasses[] = {
    {&CLSID_Tavro, IDR_TAVRO_SCRIPT, &CreateUnboundObject<CTavro>},
    {&CLSID_TavroModule, IDR_TAVRO_MODULE_SCRIPT, &CreateUnboundObject<CTavroModule>},
    {&CLSID_TavroDataBuffer, IDR_TAVRO_DATA_BUFFER_SCRIPT, &CreateUnboundObject<CTavroDataBuffer>},
    {&CLSID_TavroDevice, IDR_TAVRO_DEVICE_SCRIPT, nullptr},
    {&CLSID_TavroChannel, IDR_TAVRO_CHANNEL_SCRIPT, &CreateUnboundObject<CTavroChannel>},
    {&CLSID_TavroAnalogAcquisition, IDR_TAVRO_ANALOG_ACQUISITION_SCRIPT, &CreateUnboundObject<CTavroAnalogAcquisition>},
    {&CLSID_TavroDigitalInputStreaming, IDR_TAVRO_DIGITAL_INPUT_STREAMING_SCRIPT, &CreateUnboundObject<CTavroDigitalInputStreaming>},
    {&CLSID_TavroSpeaker, IDR_TAVRO_SPEAKER_SCRIPT, &CreateUnboundObject<CTavroSpeaker>},
    {&CLSID_TavroPanelAnalogInput, IDR_TAVRO_PANEL_ANALOG_INPUT_SCRIPT, &CreateUnboundObject<CTavroPanelAnalogInput>},
};
constexpr size_t kClassCount = sizeof kClasses / sizeof kClasses[0];

// One factory per class table entry, made under the module lock.
ClassFactory* factories[kClassCount] = {};

}  // namespace

std::span<const ClassEntry> ClassTable() noexcept { return kClasses; }

HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** object) noexcept {
  if (!object) return E_POINTER;
  *object = nullptr;
  for (size_t i = 0; i < kClassCount; ++i) {
    if (*kClasses[i].clsid != clsid) continue;
    // A class without a creator, such as CLSID_TavroDevice, ends the search and is answered like
    // an unknown one, with CLASS_E_CLASSNOTAVAILABLE.
    if (!kClasses[i].create) break;
    ClassFactory* factory;
    {
      // The test and the creation share one lock, so two threads that ask first for the same class
      // get the same factory.
      CriticalSection::Guard guard(CtavroapiModule::Get().lock());
      if (!factories[i]) factories[i] = new (std::nothrow) ClassFactory(kClasses[i].create);
      factory = factories[i];
    }
    // A failed allocation leaves the slot null, so the next request for the class tries again.
    if (!factory) return E_OUTOFMEMORY;
    // An unsupported interface fails here without changing the reference count, and the factory
    // stays in its slot.
    return factory->QueryInterface(riid, object);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

void ReleaseClassFactories() noexcept {
  for (ClassFactory*& factory : factories) {
    delete factory;
    factory = nullptr;
  }
}

}  // namespace tavro
