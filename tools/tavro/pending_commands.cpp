// Commands whose parts of the component are still being built.
#include "tavro/arguments.h"
#include "tavro/commands.h"
#include "tavro/usage_error.h"
#include "tavro/record_options.h"
#include "tavro/sample_file.h"
#include "tavro/tool_failure.h"

namespace tavrotool {

int RunRecord(const std::vector<std::string>& words, std::ostream&) {
  RecordOptions options = ParseRecordOptions(words);
  SampleFile file(options.out);
  throw ToolFailure("record is not available in this build: the streaming processes are not part of it yet");
}


}  // namespace tavrotool
