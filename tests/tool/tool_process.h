#pragma once
// Runs the tavro tool as its own process, as a user would, and captures what it printed.
#include <string>
#include <vector>

namespace tavrotooltest {

struct ToolRun {
  int status = -1;  // the exit status; -1 when the tool did not exit normally
  std::string out;
  std::string err;
};

// `arguments` are passed one word each (quoted for the shell). Runs in a scratch directory, the
// same for every call of the program: file names relative to it stay within it.
ToolRun RunTool(const std::vector<std::string>& arguments);

// A scratch directory of this test program, created on first use.
const std::string& ScratchDirectory();

}  // namespace tavrotooltest
