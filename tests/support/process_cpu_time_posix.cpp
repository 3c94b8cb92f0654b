/*
 * Adds the user and system times getrusage reports for the process, turning microseconds into
 * seconds.
 */
#include "support/process_cpu_time.h"

#include <sys/resource.h>

namespace tavrotest {

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace tavrotest
