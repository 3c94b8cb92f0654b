/*
 * Widens a narrow message and attaches it to the calling thread as a COM error object. Text
 * conversion comes first, so its failure installs nothing; a failure while installing still
 * returns DISP_E_EXCEPTION.
 */
#include "automation/error_reporting.h"

#include <memory>

namespace tavro {
namespace {

// Fills and installs the error object; every step that fails is skipped.
void InstallErrorObject(const CLSID& clsid, const wchar_t* description, const IID& iid) {
  ICreateErrorInfo* create = nullptr;
  if (FAILED(CreateErrorInfo(&create))) return;
  create->SetGUID(iid);
  LPOLESTR progId = nullptr;
  if (SUCCEEDED(ProgIDFromCLSID(clsid, &progId)) && progId) {
    create->SetSource(progId);
    CoTaskMemFree(progId);
  }
  create->SetDescription(const_cast<LPOLESTR>(description));
  IErrorInfo* error = nullptr;
  if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&error)))) {
    // The thread keeps its own reference, so the local ones are released.
    SetErrorInfo(0, error);
    error->Release();
  }
  create->Release();
}

}  // namespace

HRESULT ReportAutomationError(const CLSID& clsid, const char* message, const IID& iid) noexcept {
  if (!message) return E_POINTER;
  // The -1 makes the count include the terminator: "abc" in a single-byte code page gives 4, and
  // an empty message gives 1.
  int length = MultiByteToWideChar(CP_THREAD_ACP, 0, message, -1, nullptr, 0);
  if (length <= 0) return E_OUTOFMEMORY;
  std::unique_ptr<wchar_t[]> text(new (std::nothrow) wchar_t[length]);
  if (!text) return E_OUTOFMEMORY;
  if (MultiByteToWideChar(CP_THREAD_ACP, 0, message, -1, text.get(), length) <= 0) return E_OUTOFMEMORY;
  InstallErrorObject(clsid, text.get(), iid);
  return DISP_E_EXCEPTION;
}

}  // namespace tavro
