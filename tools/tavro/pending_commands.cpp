// Commands whose parts of the component are still being built.
#include "tavro/commands.h"
#include "tavro/tool_failure.h"

namespace tavrotool {

int RunRecord(const std::vector<std::string>&, std::ostream&) {
  throw ToolFailure("record is not available in this build: the streaming processes are not part of it yet");
}

int RunVerify(const std::vector<std::string>&, std::ostream&) {
  throw ToolFailure("verify is not available in this build: it needs the simulator's sample function");
}

}  // namespace tavrotool
