/*
 * Passes each call straight on to the Win32 function with the same behaviour.
 */
#include <windows.h>

#include "foundation/tick_count.h"

namespace tavro {

std::uint32_t TickCount() { return GetTickCount(); }

void SleepMilliseconds(std::uint32_t milliseconds) { Sleep(milliseconds); }

void YieldThread() { SwitchToThread(); }

}  // namespace tavro
