#include "automation/ctavro.h"

#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "automation/bstr_array.h"
#include "automation/counted_ref.h"
#include "automation/ctavro_analog_acquisition.h"
#include "automation/ctavro_channel.h"
#include "automation/ctavro_device.h"
#include "automation/ctavro_digital_input_streaming.h"
#include "automation/module_objects.h"
#include "automation/open_devices.h"
#include "device/control_commands.h"
#include "device/resolve_device_address.h"
#include "device/tavro_device.h"
#include "discovery/device_discovery.h"
#include "modules/tavro_channel.h"
#include "streaming/streaming_process_factory.h"

namespace tavro {
namespace {

constexpr const char* kNameHoldsNul = "Invalid network name (it holds a NUL character)";

// The two fixed names InstalledDevices lists.
const std::vector<std::wstring>& FixedDeviceNames() {
  static const std::vector<std::wstring> names{L"tavro1", L"tavro2"};
  return names;
}

// The channel object behind a streaming object's first channel. Raises InternalError "Invalid
// first channel" for null or a foreign object, and `wrongKind` for a channel object without an
// internal channel (one made by the class factory).
CTavroChannel& FirstChannel(ITavroChannel* channel, const char* wrongKind) {
  CTavroChannel* ours = CTavroChannel::FromInterface(channel);
  if (!ours) throw InternalError("Invalid first channel");
  if (!ours->inner()) throw MessageError(wrongKind);
  return *ours;
}

}  // namespace

HRESULT CTavro::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_ITavro || riid == IID_IDispatch)
    return Answer(static_cast<ITavro*>(this), object);
  if (riid == IID_ISupportErrorInfo) return Answer(static_cast<ISupportErrorInfo*>(this), object);
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT CTavro::InterfaceSupportsErrorInfo(REFIID riid) { return riid == IID_ITavro ? S_OK : S_FALSE; }

HRESULT CTavro::get_InstalledDevices(SAFEARRAY** pDeviceNames) {
  if (!pDeviceNames) return E_POINTER;
  return MakeBstrArray(FixedDeviceNames(), pDeviceNames);
}

HRESULT CTavro::OpenDevice(BSTR, ITavroDevice** pDevice) {
  if (!pDevice) return E_POINTER;
  *pDevice = nullptr;
  return E_FAIL;
}

HRESULT CTavro::OpenNetworkDevice(BSTR NetworkName, ITavroDevice** pDevice) {
  if (!pDevice) return E_POINTER;
  *pDevice = nullptr;
  auto created = CountedRef<CTavroDevice>::Adopt(NewAutomationObject<CTavroDevice>());
  if (!created) return E_OUTOFMEMORY;
  // `created` is released only after the registry lock has been left: on failure, and when the
  // device turns out to be open already (it is still unbound then and touches nothing).
  return Translated(kErrors, [&]() -> HRESULT {
    const wchar_t* name = ArgumentText(NetworkName);
    // The session takes the name as a C string: a NUL inside the string would cut it short, and
    // the part before it may well name another host.
    if (NetworkName && std::wcslen(NetworkName) != SysStringLen(NetworkName)) throw MessageError(kNameHoldsNul);
    const std::uint32_t address = ResolveDeviceAddress(name, true).Key();
    OpenDevices& registry = OpenDevices::Get();
    for (;;) {
      {
        CriticalSection::Guard guard(registry.lock());
        if (CTavroDevice* open = registry.Find(address)) {
          *pDevice = open;
          return S_OK;
        }
        if (!registry.Closing(address)) {
          Owned<TavroDevice> session(new TavroDevice(name, kDevicePort, kDevicePort));
          const std::uint32_t key = session->controlAddress().Key();
          created->Bind(std::move(session), this, key);
          registry.Store(key, created.get());
          *pDevice = created.Detach();
          return S_OK;
        }
        registry.PrepareToWait();
      }
      // The device object of this address is being released and its session still holds the
      // device; its release needs the registry lock, so the wait is outside it.
      registry.WaitForClosing();
    }
  });
}

HRESULT CTavro::CreateAnalogAcquisition(ITavroChannel* pFirstChannel, ITavroAnalogAcquisition** pAcquisition) {
  if (!pAcquisition) return E_POINTER;
  *pAcquisition = nullptr;
  auto created = CountedRef<CTavroAnalogAcquisition>::Adopt(NewAutomationObject<CTavroAnalogAcquisition>());
  if (!created) return E_OUTOFMEMORY;
  return Translated(kErrors, [&]() -> HRESULT {
    const char* wrongKind = "Analog acquisition can not be created with this type of channel";
    CTavroChannel& first = FirstChannel(pFirstChannel, wrongKind);
    CTavroDevice& device = *first.device();
    TavroChannel* channel = first.inner();
    {
      CriticalSection::Guard guard(device.lock());
      const std::optional<StreamingKind> kind = StreamingKindOf(*channel);
      if (kind != StreamingKind::HeadstageAnalog && kind != StreamingKind::PanelAnalogInput) throw MessageError(wrongKind);
      // Destroyed under the lock if binding fails.
      Owned<InputStreaming> acquisition(CreateStreamingProcess(*channel).release());
      created->Bind(std::move(acquisition), &first, &device);
    }
    *pAcquisition = created.Detach();
    return S_OK;
  });
}

HRESULT CTavro::DetectNetworkDevices(SAFEARRAY** hostnames) {
  if (!hostnames) return E_POINTER;
  *hostnames = nullptr;
  return Translated(kErrors, [&]() -> HRESULT { return MakeBstrArray(DiscoverDevices(), hostnames); });
}

HRESULT CTavro::CreateDigitalInputStreaming(ITavroChannel* pFirstChannel,
                                            ITavroDigitalInputStreaming** pStreaming) {
  if (!pStreaming) return E_POINTER;
  *pStreaming = nullptr;
  auto created = CountedRef<CTavroDigitalInputStreaming>::Adopt(NewAutomationObject<CTavroDigitalInputStreaming>());
  if (!created) return E_OUTOFMEMORY;
  return Translated(kErrors, [&]() -> HRESULT {
    const char* wrongKind = "Digital input streaming can not be created with this type of channel";
    CTavroChannel& first = FirstChannel(pFirstChannel, wrongKind);
    TavroChannel* port = first.inner();
    if (StreamingKindOf(*port) != StreamingKind::PanelDigitalInput) throw MessageError(wrongKind);
    CTavroDevice& device = *first.device();
    {
      CriticalSection::Guard guard(device.lock());
      Owned<InputStreaming> streaming(CreateStreamingProcess(*port).release());
      created->Bind(std::move(streaming), &first, &device);
    }
    *pStreaming = created.Detach();
    return S_OK;
  });
}

}  // namespace tavro
