#pragma once
// The message of the system's failure an action raises, for tests that compare failures by text.
#include <functional>
#include <string>

#include "foundation/exceptions.h"

namespace tavrotest {

// The text of the failure `action` raises, or "<no failure>".
inline std::string FailureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const tavro::MzException& e) {
    return e.message();
  }
  return "<no failure>";
}

}  // namespace tavrotest
