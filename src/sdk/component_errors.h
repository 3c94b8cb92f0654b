#pragma once
// How the SDK turns the component's exceptions into tavro::Error: the component's text, after a
// few words of context when the call concerns one named argument.
#include <string>
#include <utility>

#include "foundation/exceptions.h"
#include "tavro/error.h"

namespace tavro {

// Runs `call`; a component failure leaves as tavro::Error "CONTEXT: text" (or just the text).
template <typename Call>
auto WithComponentText(const std::string& context, Call&& call) -> decltype(call()) {
  try {
    return std::forward<Call>(call)();
  } catch (const MzException& e) {
    throw Error(context.empty() ? e.message() : context + ": " + e.message());
  }
}

template <typename Call>
auto WithComponentText(Call&& call) -> decltype(call()) {
  return WithComponentText(std::string(), std::forward<Call>(call));
}

}  // namespace tavro
