// Conversions between the trace's wide texts and the narrow UTF-8 texts of
// callers and files. Invalid input becomes U+FFFD; neither direction fails.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvik {

std::string ToUtf8(std::wstring_view text);

// Reads at most `limit` bytes of `text`, stopping at its terminator; a NULL
// text is empty.
std::wstring FromUtf8(const char* text, size_t limit = std::wstring::npos);

}  // namespace tarvik
