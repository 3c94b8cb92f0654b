#pragma once
// What a viewer chooses to see, sent by the page as a JSON text message with any of its members,
// e.g. {"window": 2, "columns": 1200, "page": 1, "paused": false}. Nothing in it reaches the
// device: a view only looks.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavrotool {

constexpr std::size_t kLanesPerPage = 64;

struct ViewSettings {
  double window = 1.0;           // seconds shown, kMinWindow to kMaxWindow
  std::uint32_t columns = 1000;  // pixel columns of the traces, kMinColumns to LiveTraces::kMaxColumns
  std::uint32_t page = 0;        // lanes page * kLanesPerPage on, up to kLanesPerPage of them
  bool paused = false;           // no frames while paused: the page keeps its picture
};

constexpr double kMinWindow = 0.1;
constexpr double kMaxWindow = 10.0;
constexpr std::uint32_t kMinColumns = 16;

// The pages of `lanes` lanes (at least one).
std::size_t PageCount(std::size_t lanes);

// `settings` with the members of `message` applied. Raises std::invalid_argument with a text for
// the page to show for anything else than a JSON object of those members with values in range
// (pages: the number of pages there are); nothing is applied then.
ViewSettings ApplySettingsMessage(const ViewSettings& settings, std::string_view message, std::size_t pages);

}  // namespace tavrotool
