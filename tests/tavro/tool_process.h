#pragma once
// Runs the tavro tool as its own process, as a user would, and captures what it printed.
#include <optional>
#include <string>
#include <vector>

namespace tavrotooltest {

struct ToolRun {
  int status = -1;  // the exit status; -1 when the tool did not exit normally
  std::string out;
  std::string err;
  long peakKilobytes = 0;  // the largest resident set the tool had
};

// Runs the tool with `arguments` in the scratch directory (file names relative to it stay within
// it), standard input empty. With `interruptAfterMilliseconds`, sends it SIGINT (what Ctrl-C
// sends) that long after the start. A tool still running after 60 s is killed: status -1.
ToolRun RunTool(const std::vector<std::string>& arguments,
                std::optional<unsigned> interruptAfterMilliseconds = std::nullopt);

// A scratch directory of this test program, created on first use and removed when it ends.
const std::string& ScratchDirectory();

// The content of a file in the scratch directory ("" when there is none), and whether it exists.
std::string ReadScratchFile(const std::string& name);
bool ScratchFileExists(const std::string& name);

// Whether what the tool printed contains `part`.
inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace tavrotooltest
