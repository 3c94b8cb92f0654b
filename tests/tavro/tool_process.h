#pragma once
// Runs the tavro tool as its own process, as a user would, and captures what it printed; and a
// simulator process of a test's own, for what a test does to the device itself (pausing it).
#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavrotooltest {

struct ToolRun {
  int status = -1;  // the exit status; -1 when the tool did not exit normally
  int signal = 0;   // the signal that ended it, if one did
  std::string out;
  std::string err;
  long peakKilobytes = 0;  // the largest resident set the tool had
};

struct RunOptions {
  // Sends `signal` (SIGINT is what Ctrl-C sends) that long after the start.
  std::optional<unsigned> signalAfterMilliseconds;
  int signal = SIGINT;
  // Standard output is a pipe whose reader has gone before the tool starts.
  bool closedStandardOutput = false;
  // Called about every 10 ms while the tool runs, with the time since its start.
  std::function<void(std::chrono::milliseconds)> whileRunning;
};

// Runs the tool with `arguments` in the scratch directory (file names relative to it stay within
// it), standard input empty. A tool still running after 60 s is killed: status -1.
ToolRun RunTool(const std::vector<std::string>& arguments, const RunOptions& options);
inline ToolRun RunTool(const std::vector<std::string>& arguments,
                       std::optional<unsigned> interruptAfterMilliseconds = std::nullopt) {
  return RunTool(arguments, RunOptions{interruptAfterMilliseconds});
}

// A scratch directory of this test program, created on first use and removed when it ends.
const std::string& ScratchDirectory();

// The content of a file in the scratch directory ("" when there is none), and whether it exists.
std::string ReadScratchFile(const std::string& name);
bool ScratchFileExists(const std::string& name);

// Whether what the tool printed contains `part`.
inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// tavro-sim started with `arguments` (its log to /dev/null), from its "ready" line on; ended
// (SIGTERM, then SIGKILL) by the destructor, also while paused.
class SimulatorProcess {
 public:
  explicit SimulatorProcess(const std::vector<std::string>& arguments);
  ~SimulatorProcess();
  SimulatorProcess(const SimulatorProcess&) = delete;
  SimulatorProcess& operator=(const SimulatorProcess&) = delete;
  // SIGSTOP and SIGCONT: a device that stops sending for a while, then goes on where it was.
  void Pause();
  void Resume();

 private:
  pid_t pid_ = -1;
};

}  // namespace tavrotooltest
