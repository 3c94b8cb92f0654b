#pragma once
// Conversions between the component's wide names and UTF-8, for the POSIX name services.
#include <string>

namespace tavro {

// UTF-8 form of a wide string (UTF-16 or UTF-32, as wchar_t is on the platform). Unpaired
// surrogates and values outside Unicode become U+FFFD.
std::string Utf8FromWide(const std::wstring& text);

// Wide form of UTF-8 text; malformed sequences become U+FFFD.
std::wstring WideFromUtf8(const std::string& text);

}  // namespace tavro
