// tavro serve, tavro keys and tavro view on Windows: the hub needs ZeroMQ, which the Windows build
// has not, and the live view is served beside the hub. Each command takes any arguments and fails
// saying so.
#include "commands.h"
#include "tool_failure.h"

namespace tavrotool {
namespace {

void DefineNothing(CommandOptions& options) { options.AddPositionals("ARGUMENTS", "ignored"); }

template <const char* kWhy>
int RunUnavailable(const CommandOptions&, std::ostream&) {
  throw ToolFailure(kWhy);
}

constexpr char kNoHub[] = "the hub (tavro serve, tavro keys) is Linux only: the Windows build has no ZeroMQ";
constexpr char kNoView[] = "the live view (tavro view) is Linux only, as the hub is";

}  // namespace

const CommandDefinition kServeCommand{"serve", "tavro serve: Linux only (the Windows build has no ZeroMQ).", "",
                                      DefineNothing, RunUnavailable<kNoHub>};
const CommandDefinition kKeysCommand{"keys", "tavro keys: Linux only (the Windows build has no ZeroMQ).", "",
                                     DefineNothing, RunUnavailable<kNoHub>};
const CommandDefinition kViewCommand{"view", "tavro view: Linux only, as the hub.", "", DefineNothing,
                                     RunUnavailable<kNoView>};

}  // namespace tavrotool
