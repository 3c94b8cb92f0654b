#pragma once
// How module and channel names are written and read. Names are matched case-sensitively; a
// number inside a name (a headstage slot, a channel, a port) is read in decimal the way the
// standard library's wide-text-to-long conversion reads it: leading white space and a sign are
// accepted, reading stops at the first non-digit, anything after it is ignored, and no digits at
// all give 0. So "ai 5", "ai05", "ai+5" and "ai5x" all mean 5.
//
// Every function accepts any null-terminated text, however long; a null pointer is the empty
// name. A number too large for a long saturates and is thus outside every accepted range.
#include <optional>
#include <string>

#include "modules/tavro_module.h"

namespace tavro {

// The number at the start of `text`, read as described above.
long ReadNameNumber(const wchar_t* text);

// When `name` begins with `prefix` and the number after the prefix lies in low..high, that
// number; otherwise nothing.
std::optional<long> NumberAfterPrefix(const wchar_t* name, const wchar_t* prefix, long low, long high);

// True when `name` is exactly `expected` (up to its terminating null).
bool NameIs(const wchar_t* name, const wchar_t* expected);

// `prefix` followed by 1 .. count in decimal, without padding: "ai1", "ai2", ...
NameList NumberedNames(const wchar_t* prefix, int count);

}  // namespace tavro
