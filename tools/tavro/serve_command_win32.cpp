// tavro serve and tavro keys on Windows: the hub needs ZeroMQ, which the Windows build has not.
#include "commands.h"
#include "tool_failure.h"

namespace tavrotool {
namespace {

void DefineNothing(CommandOptions& options) { options.AddPositionals("ARGUMENTS", "ignored"); }

int RunUnavailable(const CommandOptions&, std::ostream&) {
  throw ToolFailure("the hub (tavro serve, tavro keys) is Linux only: the Windows build has no ZeroMQ");
}

}  // namespace

const CommandDefinition kServeCommand{"serve", "tavro serve: Linux only (the Windows build has no ZeroMQ).", "",
                                      DefineNothing, RunUnavailable};
const CommandDefinition kKeysCommand{"keys", "tavro keys: Linux only (the Windows build has no ZeroMQ).", "",
                                     DefineNothing, RunUnavailable};

}  // namespace tavrotool
