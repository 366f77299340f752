// The formatting of trace texts: C formats whose "%s" takes a wide text.
// The trace file gets its UTF-8 straight from the format and the values;
// the ring keeps wide texts.
#pragma once

#include <cstdarg>
#include <string>

namespace tarvik {

// The text as a wide text, whole whatever its length. A text the
// platform's wide printf cannot format (only conversions beyond the
// trace's own go to it) becomes a marker saying so, never nothing.
std::wstring FormatWide(const wchar_t* format, va_list args);

// Appends the UTF-8 form of what FormatWide gives to `out`, byte for byte.
void AppendFormattedUtf8(const wchar_t* format, va_list args, std::string& out);

}  // namespace tarvik
