#include <windows.h>

#include "foundation/platform_ticks.h"
#include "foundation/tick_count.h"

namespace tavro {

std::uint32_t PlatformTickCount() { return GetTickCount(); }

void PlatformSleep(std::uint32_t milliseconds) { Sleep(milliseconds); }

void YieldThread() { SwitchToThread(); }

}  // namespace tavro
