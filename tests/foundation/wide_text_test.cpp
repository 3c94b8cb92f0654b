/*
 * Checks the conversions between std::wstring and UTF-8 in both directions: valid text survives a
 * round trip, and malformed input on either side becomes U+FFFD.
 */
#include "foundation/wide_text.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

TEST(WideText, RoundTripsEveryPlane) {
  const std::wstring texts[] = {L"", L"tavro-01.local", L"Ger\u00e4t", L"\u30c7\u30d0\u30a4\u30b9", L"\U0001F50A x"};
  for (const std::wstring& text : texts) {
    EXPECT_EQ(WideFromUtf8(Utf8FromWide(text)), text);
  }
  // A round trip would also pass if both directions shared one mistake, so these lines pin the
  // bytes.
  EXPECT_EQ(Utf8FromWide(L"\u00e4"), "\xC3\xA4");
  EXPECT_EQ(Utf8FromWide(L"\U0001F50A"), "\xF0\x9F\x94\x8A");
}

TEST(WideText, MalformedUtf8BecomesReplacementCharacters) {
  struct Case {
    const char* name;
    std::string utf8;
    std::wstring wide;
  };
  // Each rejected byte gives its own U+FFFD: E3 81 before a plain a gives two, F4 90 80 80 gives
  // four.
  const Case cases[] = {
      {"stray continuation byte", "a\x80" "b", L"a\uFFFDb"},
      {"sequence cut short at the end", "a\xC3", L"a\uFFFD"},
      {"lead byte followed by a plain byte", "\xE3\x81" "a", L"\uFFFD\uFFFDa"},
      {"overlong NUL", std::string("\xC0\x80", 2), L"\uFFFD\uFFFD"},
      {"overlong slash", "\xE0\x80\xAF", L"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
      {"beyond Unicode", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"invalid lead byte", "\xFF", L"\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WideFromUtf8(c.utf8), c.wide);
  }
}

TEST(WideText, UnpairedSurrogatesAndValuesBeyondUnicodeBecomeReplacementCharacters) {
  const std::wstring lone{static_cast<wchar_t>(0xD83D), L'x'};
  EXPECT_EQ(Utf8FromWide(lone), "\xEF\xBF\xBDx");
  // A two-byte wchar_t cannot hold 0x110000, so this case exists only where it has four.
  if constexpr (sizeof(wchar_t) == 4) {
    const std::wstring beyond{static_cast<wchar_t>(0x110000)};
    EXPECT_EQ(Utf8FromWide(beyond), "\xEF\xBF\xBD");
  }
}

}  // namespace
}  // namespace tavro
