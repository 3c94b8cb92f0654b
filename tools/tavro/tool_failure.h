#pragma once
// A failure while the tool runs: the component's own text (MzException::message()) with what
// the tool was doing, a file that cannot be written, a recording that does not verify. main()
// prints it and exits with status 1.
#include <stdexcept>
#include <string>
#include <utility>

#include "foundation/exceptions.h"

namespace tavrotool {

class ToolFailure : public std::runtime_error {
 public:
  explicit ToolFailure(const std::string& text) : std::runtime_error(text) {}
};

// Runs `step`; a component exception leaves as ToolFailure "<doing>: <the component's text>".
template <typename Step>
auto Attempt(const std::string& doing, Step&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const tavro::MzException& e) {
    throw ToolFailure(doing + ": " + e.message());
  }
}

}  // namespace tavrotool
