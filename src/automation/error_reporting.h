#pragma once
// How failures leave an automation method: ReportAutomationError installs an error object for
// the calling thread, and Translated() runs an operation that may raise and turns whatever it
// raises into a failure code, so that no exception ever leaves a method.
#include <windows.h>
#include <oaidl.h>

#include <exception>
#include <new>
#include <string>

#include "foundation/exceptions.h"

namespace tavro {

// The class and interface an automation class names in its errors: the class's registered
// versioned ProgID becomes the error's source, the interface's IID its GUID.
struct ErrorIdentity {
  const CLSID& clsid;
  const IID& iid;
};

// Installs an error object with `message` (narrow text in the thread's ANSI code page) as
// description, `iid` as GUID and the ProgID registered for `clsid`, if any, as source. Returns
// DISP_E_EXCEPTION; E_POINTER for a null message; E_OUTOFMEMORY if the text cannot be converted.
HRESULT ReportAutomationError(const CLSID& clsid, const char* message, const IID& iid) noexcept;

inline HRESULT ReportAutomationError(const ErrorIdentity& identity, const char* message) noexcept {
  return ReportAutomationError(identity.clsid, message, identity.iid);
}

// Runs `operation` (returning an HRESULT) and translates what it raises: the allocator's failure
// becomes E_OUTOFMEMORY with no error object, any other standard exception an error with its
// what() text, the component's own exceptions an error with their message(). Call it outside
// the device lock, so the translation happens after the lock has been left.
template <class Operation>
HRESULT Translated(const ErrorIdentity& identity, Operation&& operation) noexcept {
  try {
    try {
      return operation();
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (const std::exception& error) {
      return ReportAutomationError(identity, error.what());
    } catch (const MzException& error) {
      return ReportAutomationError(identity, error.message().c_str());
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;  // composing the message ran out of memory
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace tavro
