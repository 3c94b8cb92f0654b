/*
 * Fills four places from the right, one hexadecimal digit per step: 171 writes b, a, 0, 0.
 */
#include "modules/serial_number_text.h"

namespace tavro {

std::wstring SerialNumberText(std::uint16_t serial) {
  static constexpr wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring text(4, L'0');
  for (int i = 3; i >= 0; --i, serial >>= 4) text[static_cast<std::size_t>(i)] = kDigits[serial & 0xF];
  return text;
}

}  // namespace tavro
