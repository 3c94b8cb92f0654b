#pragma once
// A command line the tool cannot act on: a missing or malformed argument. main() prints its text
// with a pointer to --help and exits with status 2, before anything reaches a device.
#include <stdexcept>
#include <string>

namespace tavrotool {

class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace tavrotool
