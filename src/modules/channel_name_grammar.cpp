/*
 * Reads numbers out of names and builds numbered names with the standard wide-text functions; a
 * name passes through OrEmpty first, so a null one takes the same path as an empty one.
 */
#include "modules/channel_name_grammar.h"

#include <cwchar>

namespace tavro {

namespace {
const wchar_t* OrEmpty(const wchar_t* text) { return text == nullptr ? L"" : text; }
}  // namespace

long ReadNameNumber(const wchar_t* text) { return std::wcstol(OrEmpty(text), nullptr, 10); }

std::optional<long> NumberAfterPrefix(const wchar_t* name, const wchar_t* prefix, long low, long high) {
  name = OrEmpty(name);
  std::size_t prefixLength = std::wcslen(prefix);
  // wcsncmp stops at the name's terminating null, so a name shorter than the prefix never matches.
  if (std::wcsncmp(name, prefix, prefixLength) != 0) return std::nullopt;
  long number = ReadNameNumber(name + prefixLength);
  // For the range 1..6, "port7" reads as 7 and is refused, and a bare "port" reads as 0 and fails
  // the lower bound.
  if (number < low || number > high) return std::nullopt;
  return number;
}

bool NameIs(const wchar_t* name, const wchar_t* expected) { return std::wcscmp(OrEmpty(name), expected) == 0; }

NameList NumberedNames(const wchar_t* prefix, int count) {
  NameList names;
  names.reserve(static_cast<std::size_t>(count));
  for (int n = 1; n <= count; ++n) names.push_back(prefix + std::to_wstring(n));
  return names;
}

}  // namespace tavro
