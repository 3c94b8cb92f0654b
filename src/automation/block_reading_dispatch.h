#pragma once
// How a streaming object serves ITavroBlockReading beside its default interface through one
// IDispatch. The block-reading members have DISPIDs of their own, 101 to 199, which no member
// of the default interfaces uses; so the object's IDispatch (the one QueryInterface hands out
// for IID_IDispatch, whatever pointer it is asked through) finds a name in the default
// interface's type information first and then in ITavroBlockReading's, and calls a DISPID of
// that range through ITavroBlockReading's type information, every other through the default
// interface's. A late-bound client thus reaches every member of the object by name, and every
// existing name keeps its DISPID.
//
// GetTypeInfo differs by the pointer it is called through: the default interface's pointer
// describes the default interface, as before; an ITavroBlockReading pointer describes
// ITavroBlockReading.
#include <windows.h>
#include <oaidl.h>

#include "automation/type_info_cache.h"
#include "tavroapi_h.h"

namespace tavro {

constexpr DISPID kFirstBlockReadingDispid = 101;
constexpr DISPID kLastBlockReadingDispid = 199;

constexpr bool IsBlockReadingMember(DISPID member) {
  return member >= kFirstBlockReadingDispid && member <= kLastBlockReadingDispid;
}

// GetIDsOfNames of an object that serves `defaultInterface` and ITavroBlockReading.
HRESULT IdsOfNamesWithBlockReading(REFIID defaultInterface, LPOLESTR* names, UINT count, LCID lcid,
                                   DISPID* ids) noexcept;

// The ITavroBlockReading part of a streaming object: the type information it describes itself
// with. IUnknown, GetIDsOfNames, Invoke and the members come from the streaming object.
class BlockReadingInterface : public ITavroBlockReading {
 public:
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    return InterfaceTypeInfo(IID_ITavroBlockReading, lcid, info);
  }

 protected:
  BlockReadingInterface() = default;
  ~BlockReadingInterface() = default;
};

}  // namespace tavro
