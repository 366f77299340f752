// Conversion between the UTF-8 texts of files and the system and the wide
// texts the driver library keeps, and the length of a text in UTF-16 units
// (the unit in which the registry's text limits are counted).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvik::platform {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or
// code points beyond U+10FFFF).
bool ValidUtf8(std::string_view text);

// Invalid UTF-8 sequences become U+FFFD.
std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

// Appends the UTF-8 form of `text` to `out`, as Utf8FromWide converts it.
void AppendUtf8(std::wstring_view text, std::string& out);

// An application's narrow text in the system's own narrow encoding: the
// ANSI code page on Windows, UTF-8 elsewhere.
std::wstring WideFromSystemNarrow(std::string_view text);

// The number of UTF-16 units the text takes (two for a character beyond
// U+FFFF).
size_t Utf16Length(std::wstring_view text);

}  // namespace tarvik::platform
