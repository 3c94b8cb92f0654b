#include "foundation/exceptions.h"

#include <cstring>

#include "foundation/system_error_text.h"

namespace tavro {

std::string LastError::message() const {
  std::optional<std::string> description = DescribeSystemError(code_);
  if (!description) {
    return "Error code " + std::to_string(code_) + ", failed to get error message";
  }
  std::string text = std::move(*description);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n')) {
    text.pop_back();
  }
  if (function_ == nullptr) return text;
  return std::string("Function \"") + function_ + "\" failed: " + text;
}

std::string ErrnoError::message() const { return std::strerror(number_); }

}  // namespace tavro
