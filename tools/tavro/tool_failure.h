#pragma once
// A failure while the tool runs: the component's own text (tavro::Error) with what the tool was
// doing, a file that cannot be written, a recording that does not verify. main() prints it and
// exits with status 1.
#include <stdexcept>
#include <string>
#include <utility>

#include "tavro/error.h"
#include "usage_error.h"

namespace tavrotool {

class ToolFailure : public std::runtime_error {
 public:
  explicit ToolFailure(const std::string& text) : std::runtime_error(text) {}
};

// Runs `step`; an SDK error leaves as ToolFailure "<doing>: <the component's text>" (the text
// alone when `doing` is empty, as for opening a device, whose text names the device), and an
// argument the SDK refuses as a UsageError.
template <typename Step>
auto Attempt(const std::string& doing, Step&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const tavro::InvalidArgument& e) {
    throw UsageError(doing.empty() ? std::string(e.what()) : doing + ": " + e.what());
  } catch (const tavro::Error& e) {
    throw ToolFailure(doing.empty() ? std::string(e.what()) : doing + ": " + e.what());
  }
}

}  // namespace tavrotool
