#pragma once
// CTavroDataBuffer: one received buffer lent to the client. It holds the device object and owns
// the internal data buffer, which keeps one of the session's receive buffers until this object
// is destroyed. Its members read only the buffer's own datagram and take no lock.
#include "automation/automation_object.h"
#include "automation/counted_ref.h"
#include "automation/error_reporting.h"
#include "automation/owned.h"
#include "tavroapi_h.h"

namespace tavro {

class CTavroDevice;
class DataBuffer;

class CTavroDataBuffer final : public AutomationObject<ITavroDataBuffer> {
 public:
  CTavroDataBuffer() = default;
  ~CTavroDataBuffer() override;

  // Binding: takes ownership of `inner` and holds `device`. Done once, under the device lock.
  void Bind(Owned<DataBuffer> inner, CTavroDevice* device);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override;

  HRESULT STDMETHODCALLTYPE get_Continued(LONG* pVal) override;
  HRESULT STDMETHODCALLTYPE get_StreamID(ULONG* pVal) override;
  HRESULT STDMETHODCALLTYPE get_DataSize(USHORT* pVal) override;
  HRESULT STDMETHODCALLTYPE get_Timestamp(ULONG* pVal) override;
  HRESULT STDMETHODCALLTYPE get_DataSamples(VARIANT* pVal) override;
  HRESULT STDMETHODCALLTYPE get_DataType(USHORT* pVal) override;
  HRESULT STDMETHODCALLTYPE GetDataPointer(BYTE** ppData) override;

 private:
  static constexpr ErrorIdentity kErrors{CLSID_TavroDataBuffer, IID_ITavroDataBuffer};

  // Field order as the class keeps them; the destructor still destroys `inner` first.
  CountedRef<CTavroDevice> parent_;
  Owned<DataBuffer> inner_;
};

}  // namespace tavro
