#pragma once
// tavro::Error: the exception the SDK raises. Its what() is the component's own text, such as
// "The requested headstage is not ready", "Invalid channel name" or 'Function "connect" failed:
// Connection refused', sometimes after a few words of context ("Headstage4: ...") that say which
// argument it concerns.
//
// Three kinds of failure are told apart by type, each a tavro::Error:
// - tavro::Timeout: the time given to a wait passed before what it waited for came;
// - tavro::DeviceLost: the device (or the hub serving it) stopped sending while it ran, or its
//   connection broke; reads deliver what had arrived first;
// - tavro::InvalidArgument: an argument the SDK refuses before it asks the device anything (a
//   module or channel name, a rate, a size).
// Every other failure is a plain tavro::Error. Raised by every SDK call that fails, except that
// exhausted memory stays std::bad_alloc.
#include <stdexcept>
#include <string>

namespace tavro {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& text) : std::runtime_error(text) {}
};

class Timeout : public Error {
 public:
  using Error::Error;
};

class DeviceLost : public Error {
 public:
  using Error::Error;
};

class InvalidArgument : public Error {
 public:
  using Error::Error;
};

}  // namespace tavro
