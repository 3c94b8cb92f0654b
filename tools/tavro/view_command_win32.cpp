// tavro view on Windows: the live view is served beside the hub, which is Linux only.
#include "commands.h"
#include "tool_failure.h"

namespace tavrotool {
namespace {

void DefineNothing(CommandOptions& options) { options.AddPositionals("ARGUMENTS", "ignored"); }

int RunUnavailable(const CommandOptions&, std::ostream&) {
  throw ToolFailure("the live view (tavro view) is Linux only, as the hub is");
}

}  // namespace

const CommandDefinition kViewCommand{"view", "tavro view: Linux only, as the hub.", "", DefineNothing, RunUnavailable};

}  // namespace tavrotool
