/*
 * Turns stored error numbers into text only when a message is asked for, so raising an error costs
 * no lookup.
 */
#include "foundation/exceptions.h"

#include <cstring>

#include "foundation/system_error_text.h"

namespace tavro {

std::string LastError::message() const { return Compose(code_, function_, DescribeSystemError(code_)); }

std::string LastError::Compose(std::uint32_t code, const char* function, std::optional<std::string> description) {
  // Without a description the function name is dropped too, and the number is all that identifies
  // the failure.
  if (!description) {
    return "Error code " + std::to_string(code) + ", failed to get error message";
  }
  std::string text = std::move(*description);
  // "Access is denied.\r\n" loses its line break but keeps the full stop.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n')) {
    text.pop_back();
  }
  if (function == nullptr) return text;
  return std::string("Function \"") + function + "\" failed: " + text;
}

std::string ErrnoError::message() const { return std::strerror(number_); }

}  // namespace tavro
