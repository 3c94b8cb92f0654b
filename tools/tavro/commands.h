#pragma once
// The subcommands of the tavro tool. Each takes the words after its name, writes its result to
// `out`, and returns the exit status; it raises UsageError for a bad command line and
// ToolFailure for a failure of the device, the component or a file.
#include <ostream>
#include <string>
#include <vector>

namespace tavrotool {

int RunDiscover(const std::vector<std::string>& words, std::ostream& out);
int RunInfo(const std::vector<std::string>& words, std::ostream& out);
int RunRecord(const std::vector<std::string>& words, std::ostream& out);
int RunVerify(const std::vector<std::string>& words, std::ostream& out);

}  // namespace tavrotool
