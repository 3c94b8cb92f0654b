#pragma once
// tavro::Error: the one exception the SDK raises. Its what() is the component's own text, such as
// "The requested headstage is not ready", "Invalid channel name" or 'Function "connect" failed:
// Connection refused', sometimes after a few words of context ("Headstage4: ...") that say which
// argument it concerns.
//
// Raised by every SDK call that fails, except that exhausted memory stays std::bad_alloc.
#include <stdexcept>
#include <string>

namespace tavro {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace tavro
