// Narrow texts of Windows applications (PassThruNSTDWriteToLogA) are read in
// the ANSI code page, not as UTF-8; wide texts are UTF-16.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/wide_text.h"

namespace tarvik::platform {
namespace {

TEST(WideTextWin32, NarrowTextsAreInTheAnsiCodePage) {
  if (::GetACP() != 1252) GTEST_SKIP() << "the ANSI code page is " << ::GetACP() << ", not 1252";
  EXPECT_EQ(WideFromSystemNarrow("caf\xE9 \x80"), L"caf\u00E9 \u20AC");  // a lone 0xE9 is no UTF-8
  EXPECT_EQ(WideFromSystemNarrow(""), L"");
}

TEST(WideTextWin32, WideTextsAreUtf16) {
  EXPECT_EQ(WideFromUtf8("\xF0\x9F\x9A\x97"), std::wstring(L"\xD83D\xDE97"));
  EXPECT_EQ(Utf16Length(L"\xD83D\xDE97x"), 3u);
  EXPECT_EQ(Utf8FromWide(L"\xD83D\xDE97"), "\xF0\x9F\x9A\x97");
}

}  // namespace
}  // namespace tarvik::platform
