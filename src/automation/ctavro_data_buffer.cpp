#include "automation/ctavro_data_buffer.h"

#include "automation/ctavro_device.h"

namespace tavro {

CTavroDataBuffer::~CTavroDataBuffer() {
  inner_.Reset();  // hands the receive buffer back while the session is alive
  parent_.Reset();
}

void CTavroDataBuffer::Bind(Owned<DataBuffer> inner, CTavroDevice* device) {
  inner_ = std::move(inner);
  parent_ = CountedRef<CTavroDevice>(device);
}

HRESULT CTavroDataBuffer::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_ITavroDataBuffer || riid == IID_IDispatch)
    return Answer(static_cast<ITavroDataBuffer*>(this), object);
  if (riid == IID_ISupportErrorInfo) return Answer(static_cast<ISupportErrorInfo*>(this), object);
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT CTavroDataBuffer::InterfaceSupportsErrorInfo(REFIID riid) {
  return riid == IID_ITavroDataBuffer ? S_OK : S_FALSE;
}

// Every member reads the internal buffer: an unbound buffer object made by the class factory
// fails them all with E_UNEXPECTED. The bound members are wired to the buffer's datagram once
// data buffers exist.

HRESULT CTavroDataBuffer::get_Continued(LONG* pVal) {
  if (!pVal) return E_POINTER;
  if (!inner_) return E_UNEXPECTED;
  return E_NOTIMPL;
}

HRESULT CTavroDataBuffer::get_StreamID(ULONG* pVal) {
  if (!pVal) return E_POINTER;
  if (!inner_) return E_UNEXPECTED;
  return E_NOTIMPL;
}

HRESULT CTavroDataBuffer::get_DataSize(USHORT* pVal) {
  if (!pVal) return E_POINTER;
  if (!inner_) return E_UNEXPECTED;
  return E_NOTIMPL;
}

HRESULT CTavroDataBuffer::get_Timestamp(ULONG* pVal) {
  if (!pVal) return E_POINTER;
  if (!inner_) return E_UNEXPECTED;
  return E_NOTIMPL;
}

HRESULT CTavroDataBuffer::get_DataSamples(VARIANT* pVal) {
  if (!pVal) return E_POINTER;
  if (!inner_) return E_UNEXPECTED;
  return E_NOTIMPL;
}

HRESULT CTavroDataBuffer::get_DataType(USHORT* pVal) {
  if (!pVal) return E_POINTER;
  if (!inner_) return E_UNEXPECTED;
  return E_NOTIMPL;
}

HRESULT CTavroDataBuffer::GetDataPointer(BYTE** ppData) {
  if (!ppData) return E_POINTER;
  *ppData = nullptr;
  if (!inner_) return E_UNEXPECTED;
  return E_NOTIMPL;
}

}  // namespace tavro
