/*
 * Adds the kernel and user times that GetProcessTimes reports.
 */
#include "support/process_cpu_time.h"

#include <windows.h>

namespace tavrotest {

double ProcessCpuSeconds() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  // FILETIME counts 100 ns units in two 32-bit halves, so 1e7 make one second.
  auto seconds = [](const FILETIME& t) {
    return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
  };
  return seconds(kernel) + seconds(user);
}

}  // namespace tavrotest
