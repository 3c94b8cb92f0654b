/*
 * Implements the lock on a CRITICAL_SECTION that lives inside the object's own storage_ bytes,
 * which is why the object can be neither copied nor moved.
 */
#include <windows.h>

#include "foundation/critical_section.h"
#include "foundation/exceptions.h"

namespace tavro {

static_assert(sizeof(CRITICAL_SECTION) <= 64 && alignof(CRITICAL_SECTION) <= 8);

namespace {
CRITICAL_SECTION* Native(unsigned char* storage) { return reinterpret_cast<CRITICAL_SECTION*>(storage); }
}  // namespace

CriticalSection::CriticalSection() {
  // A throw leaves the object unconstructed, so the destructor never deletes a section that was
  // not initialised.
  if (!InitializeCriticalSectionAndSpinCount(Native(storage_), kSpinCount)) {
    throw LastError(GetLastError(), "InitializeCriticalSectionAndSpinCount");
  }
}

CriticalSection::~CriticalSection() { DeleteCriticalSection(Native(storage_)); }

void CriticalSection::Enter() { EnterCriticalSection(Native(storage_)); }

void CriticalSection::Leave() { LeaveCriticalSection(Native(storage_)); }

}  // namespace tavro
