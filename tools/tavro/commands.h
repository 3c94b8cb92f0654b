#pragma once
// The commands of the tavro tool. Each names its options (Define) and runs once the command line
// is parsed (Run): it writes its result to `out` and returns the exit status, and raises
// UsageError for a bad command line and ToolFailure for a failure of the device, the component or
// a file.
#include <ostream>

#include "command_line.h"

namespace tavrotool {

struct CommandDefinition {
  const char* name;
  const char* summary;  // the synopsis, then what the command does
  const char* details;  // shown after the options in `tavro NAME --help`
  void (*define)(CommandOptions& options);
  int (*run)(const CommandOptions& options, std::ostream& out);
};

extern const CommandDefinition kDiscoverCommand;
extern const CommandDefinition kInfoCommand;
extern const CommandDefinition kRecordCommand;
extern const CommandDefinition kMonitorCommand;
extern const CommandDefinition kVerifyCommand;
extern const CommandDefinition kServeCommand;
extern const CommandDefinition kKeysCommand;
extern const CommandDefinition kViewCommand;

}  // namespace tavrotool
