// The separator of local paths: "\" on Windows, where "/" is accepted as
// well, and "/" elsewhere, where a backslash is an ordinary character.
#pragma once

namespace tarvik::platform {

#ifdef _WIN32
inline constexpr wchar_t kPathSeparator = L'\\';
inline constexpr bool IsPathSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }
#else
inline constexpr wchar_t kPathSeparator = L'/';
inline constexpr bool IsPathSeparator(wchar_t c) { return c == L'/'; }
#endif

}  // namespace tarvik::platform
