/*
 * Checks a page's settings message member by member and returns the new settings, or throws
 * std::invalid_argument with a text for the page. The result is built in a copy, so a bad member
 * after good ones leaves the caller's settings whole. An empty object returns them unchanged.
 */
#include "view/view_settings.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "view/live_traces.h"

namespace tavrotool {
namespace {

// The tests work on the double value, so 1200.0 passes and 1200.5 does not. The range comes before
// the conversion, which would turn -1 into some other number.
std::uint32_t WholeNumber(const nlohmann::json& value, const char* name, std::uint32_t least, std::uint32_t most) {
  if (!value.is_number() || !std::isfinite(value.get<double>()) || value.get<double>() != std::floor(value.get<double>()) ||
      value.get<double>() < least || value.get<double>() > most) {
    throw std::invalid_argument(std::string(name) + " must be a whole number from " + std::to_string(least) + " to " +
                                std::to_string(most));
  }
  return value.get<std::uint32_t>();
}

}  // namespace

// Rounds up: 64 lanes make one page, 65 make two. A result of at least 1 keeps pages - 1 in
// ApplySettingsMessage from wrapping.
std::size_t PageCount(std::size_t lanes) { return lanes == 0 ? 1 : (lanes + kLanesPerPage - 1) / kLanesPerPage; }

ViewSettings ApplySettingsMessage(const ViewSettings& settings, std::string_view message, std::size_t pages) {
  // With exceptions off, broken JSON gives a discarded value, which fails the object test too.
  const nlohmann::json object = nlohmann::json::parse(message, nullptr, false);
  if (!object.is_object()) throw std::invalid_argument("view settings must be a JSON object");
  ViewSettings next = settings;
  for (const auto& [name, value] : object.items()) {
    if (name == "window") {
      if (!value.is_number() || !(value.get<double>() >= kMinWindow && value.get<double>() <= kMaxWindow))
        throw std::invalid_argument("window must be a number of seconds from 0.1 to 10");
      next.window = value.get<double>();
    } else if (name == "columns") {
      next.columns = WholeNumber(value, "columns", kMinColumns, LiveTraces::kMaxColumns);
    } else if (name == "page") {
      next.page = WholeNumber(value, "page", 0, static_cast<std::uint32_t>(pages - 1));
    } else if (name == "paused") {
      if (!value.is_boolean()) throw std::invalid_argument("paused must be true or false");
      next.paused = value.get<bool>();
    } else {
      throw std::invalid_argument("unknown view setting '" + name.substr(0, 40) + "' (window, columns, page, paused)");
    }
  }
  return next;
}

}  // namespace tavrotool
