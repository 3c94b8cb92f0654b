/*
 * Turns CPU list text into numbers, applies them as an affinity mask, and reads the calling
 * thread's own CPU clock.
 */
#include "cpu_pinning.h"

#include <sched.h>
#include <time.h>

#include <cstdio>
#include <sstream>

namespace tavrobench {

std::vector<int> ParseCpuList(const std::string& text) {
  std::vector<int> cpus;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, ',');) {
    int first = 0, last = 0;
    // "0-3" fills both numbers; "8" fills one and falls to the next branch. A descending range
    // such as "5-3" adds nothing.
    if (std::sscanf(part.c_str(), "%d-%d", &first, &last) == 2) {
      for (int c = first; c <= last; ++c) cpus.push_back(c);
    } else if (std::sscanf(part.c_str(), "%d", &first) == 1) {
      cpus.push_back(first);
    }
  }
  return cpus;
}

void PinTo(const std::vector<int>& cpus, pid_t pid) {
  if (cpus.empty()) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  sched_setaffinity(pid, sizeof set, &set);
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace tavrobench
