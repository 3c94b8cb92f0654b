#pragma once
// Names the calling thread for the system's tools (top -H, a debugger, /proc/PID/task/*/comm), so
// that a reading thread can be told from the program's own. A name longer than the system keeps
// (15 characters on Linux) is cut. Naming is a courtesy: a failure is ignored, and on Windows,
// whose name API not every system of ours has, nothing happens.
namespace tavro {

void NameCurrentThread(const char* name) noexcept;

}  // namespace tavro
