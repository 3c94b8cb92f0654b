/*
 * Parses CPU lists, applies them as affinity masks, and reads the CPU time of threads from the
 * kernel. A parsed list goes straight to PinTo, where an empty one leaves the affinity alone. Both
 * time functions return running totals of user and system time, so a caller measures a stretch of
 * work by subtracting two readings.
 */
#include "cpu_pinning.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tavrobench {

std::vector<int> ParseCpuList(const std::string& text) {
  std::vector<int> cpus;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, ',');) {
    int first = 0, last = 0;
    // The range is tried first, since "%d" alone would also match "0-3" and yield just 0. A
    // descending range such as "3-0" adds nothing.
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
  // Linux sets affinity per thread: other threads already running in the process keep theirs.
  sched_setaffinity(pid, sizeof set, &set);
}

double NamedThreadsCpuSeconds(const std::string& name) {
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  double seconds = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string own;
    // The kernel keeps at most 15 characters of a thread's name, so a longer `name` matches
    // nothing.
    if (!std::getline(comm, own) || own != name) continue;
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // After the name in parentheses: state, then fields 4.. ; utime and stime are fields 14 and 15.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Counting starts at 3 because the first word after the name is the state, field 3.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) stime = std::stoull(field);
    }
    // Both times are in clock ticks: at 100 ticks per second, 150 and 50 make 2 seconds.
    seconds += static_cast<double>(utime + stime) / ticks;
  }
  return seconds;
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace tavrobench
