// Narrow UTF-8 texts to the trace's wide texts and back, with bad input.
#include <gtest/gtest.h>

#include <string>

#include "driver/api/wide_text.h"

namespace tarvik {
namespace {

TEST(WideText, Utf8RoundTripsAndBadBytesBecomeReplacementCharacters) {
  struct Case {
    const char* narrow;
    size_t limit;
    std::wstring wide;
  };
  // Bad input yields U+FFFD, but not one per byte: C0 AF gives two, the three surrogate bytes ED
  // A0 80 give one. The literal "\xFF" "a" is split because a hex escape would otherwise swallow
  // the a as a third digit.
  const Case cases[] = {
      {"plain", std::wstring::npos, L"plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x9A\x97", std::wstring::npos, L"caf\u00E9 \u20AC \U0001F697"},
      {"cut here", 3, L"cut"},
      {"\xFF" "a", std::wstring::npos, L"\uFFFD" L"a"},
      {"\xC3", std::wstring::npos, L"\uFFFD"},
      {"\xC0\xAF", std::wstring::npos, L"\uFFFD\uFFFD"},        // overlong
      {"\xED\xA0\x80", std::wstring::npos, L"\uFFFD"},          // surrogate
      {nullptr, std::wstring::npos, L""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(FromUtf8(cases[i].narrow, cases[i].limit), cases[i].wide) << "case " << i;
  }
  EXPECT_EQ(ToUtf8(L"caf\u00E9 \U0001F697"), "caf\xC3\xA9 \xF0\x9F\x9A\x97");
  // 0x110000 is one past the last code point, U+10FFFF, so the UTF-8 bytes of U+FFFD come out
  // instead.
  EXPECT_EQ(ToUtf8(std::wstring(1, static_cast<wchar_t>(0x110000))), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tarvik
