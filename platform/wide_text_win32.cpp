// Narrow texts of Windows applications: the ANSI code page to UTF-16.
#include <windows.h>

#include "platform/wide_text.h"

namespace tarvik::platform {

std::wstring WideFromSystemNarrow(std::string_view text) {
  if (text.empty() || text.size() > 0x7FFFFFFF) return std::wstring();
  const int length = static_cast<int>(text.size());
  const int units = ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
  if (units <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(units), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide.data(), units);
  return wide;
}

}  // namespace tarvik::platform
