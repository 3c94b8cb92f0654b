#include "automation/ctavro_data_buffer.h"

#include <algorithm>

#include "automation/ctavro_device.h"
#include "automation/sample_array.h"
#include "streaming/data_buffer.h"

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
// fails them all with E_UNEXPECTED. A fetched datagram no longer changes, so no member takes a
// lock.

namespace {

// The payload bytes that lie inside the receive storage, whatever length the header claimed.
std::uint32_t StoredPayloadSize(const DataBuffer& buffer) {
  return std::min(buffer.DataSize(), ReceiveRequest::kBufferSize - ReceiveRequest::kHeaderSize);
}

}  // namespace

HRESULT CTavroDataBuffer::get_Continued(LONG* pVal) {
  if (!pVal) return E_POINTER;
  if (!inner_) return E_UNEXPECTED;
  *pVal = inner_->request().continued ? 1 : 0;
  return S_OK;
}

HRESULT CTavroDataBuffer::get_StreamID(ULONG* pVal) {
  if (!pVal) return E_POINTER;
  if (!inner_) return E_UNEXPECTED;
  *pVal = inner_->request().streamId;
  return S_OK;
}

HRESULT CTavroDataBuffer::get_DataSize(USHORT* pVal) {
  if (!pVal) return E_POINTER;
  if (!inner_) return E_UNEXPECTED;
  *pVal = static_cast<USHORT>(inner_->DataSize());
  return S_OK;
}

HRESULT CTavroDataBuffer::get_Timestamp(ULONG* pVal) {
  if (!pVal) return E_POINTER;
  if (!inner_) return E_UNEXPECTED;
  *pVal = inner_->request().timestamp;
  return S_OK;
}

HRESULT CTavroDataBuffer::get_DataSamples(VARIANT* pVal) {
  if (!pVal) return E_POINTER;
  if (!inner_) return E_UNEXPECTED;
  const ReceiveRequest& request = inner_->request();
  const VARTYPE type = SampleTypeOfPayload(request.payloadType);
  if (type == VT_EMPTY) {
    VariantInit(pVal);
    return ReportAutomationError(kErrors, "Unsupported buffer data type");
  }
  return MakeSampleArray(type, request.Payload(), StoredPayloadSize(*inner_), pVal);
}

HRESULT CTavroDataBuffer::get_DataType(USHORT* pVal) {
  if (!pVal) return E_POINTER;
  if (!inner_) return E_UNEXPECTED;
  *pVal = DataTypeOfPayload(inner_->request().payloadType);
  return S_OK;
}

HRESULT CTavroDataBuffer::GetDataPointer(BYTE** ppData) {
  if (!ppData) return E_POINTER;
  *ppData = nullptr;
  if (!inner_) return E_UNEXPECTED;
  *ppData = inner_->request().Payload();
  return S_OK;
}

}  // namespace tavro
