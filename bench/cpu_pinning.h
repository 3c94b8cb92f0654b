#pragma once
// CPU lists for the benchmarks that keep the stand-in sender's threads apart from the receivers
// (Linux): "0-3,8" as the run scripts pass them, and pinning to such a list; and the CPU time of
// a receiving thread, or of the threads of one name.
#include <sys/types.h>

#include <string>
#include <vector>

namespace tavrobench {

// "0-3,8" -> 0, 1, 2, 3, 8; words that are not numbers or ranges are skipped.
std::vector<int> ParseCpuList(const std::string& text);

// Pins the thread or process `pid` (0: the calling thread) to `cpus`; nothing when `cpus` is empty.
// Threads created afterwards by a pinned thread inherit its CPUs.
void PinTo(const std::vector<int>& cpus, pid_t pid = 0);

// CPU seconds the calling thread has used so far.
double ThreadCpuSeconds();
// CPU seconds the process's threads of that name (such as the SDK's "tavro-reader") have used so
// far, the ones that have ended not counted.
double NamedThreadsCpuSeconds(const std::string& name);

}  // namespace tavrobench
