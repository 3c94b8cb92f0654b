#include "automation/block_reading_dispatch.h"

namespace tavro {

HRESULT IdsOfNamesWithBlockReading(REFIID defaultInterface, LPOLESTR* names, UINT count, LCID lcid,
                                   DISPID* ids) noexcept {
  HRESULT hr = IdsOfNamesOf(defaultInterface, names, count, lcid, ids);
  if (hr != DISP_E_UNKNOWNNAME) return hr;
  HRESULT block = IdsOfNamesOf(IID_ITavroBlockReading, names, count, lcid, ids);
  if (block != DISP_E_UNKNOWNNAME) return block;
  // Neither knows every name: the identifiers are those the default interface gives (a member
  // it knows with an argument name it does not, for example).
  return IdsOfNamesOf(defaultInterface, names, count, lcid, ids);
}

}  // namespace tavro
