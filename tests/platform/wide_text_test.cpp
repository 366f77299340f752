// UTF-8 and wide text conversion and the UTF-16 length of a text.

#include "platform/wide_text.h"

#include <gtest/gtest.h>

namespace tarvik::platform {
namespace {

TEST(WideText, RoundTripsAndCountsUtf16Units) {
  struct Case {
    std::string utf8;
    // Counted in UTF-16 units, not bytes or characters: U+20AC takes three UTF-8 bytes but one
    // unit, while U+1F697 lies beyond U+FFFF and needs a surrogate pair, so two.
    size_t units;
  } cases[] = {
      {"", 0}, {"COM12", 5}, {"Grüße", 5}, {"\xE2\x82\xAC", 1}, {"\xF0\x9F\x9A\x97", 2},
  };
  for (const Case& c : cases) {
    const std::wstring wide = WideFromUtf8(c.utf8);
    EXPECT_EQ(Utf16Length(wide), c.units) << c.utf8;
    EXPECT_EQ(Utf8FromWide(wide), c.utf8);
  }
}

TEST(WideText, InvalidSequencesBecomeReplacementCharacters) {
  // In order: a lead byte without its continuation, an overlong slash, an encoded surrogate, a
  // cut-off four-byte sequence and a byte UTF-8 never uses.
  const char* cases[] = {"\xC3\x28", "\xC0\xAF", "\xED\xA0\x80", "\xF0\x9F", "\xFF"};
  for (const char* bad : cases) {
    const std::wstring wide = WideFromUtf8(bad);
    ASSERT_FALSE(wide.empty()) << bad;
    EXPECT_EQ(wide[0], L'\xFFFD') << bad;
  }
}

}  // namespace
}  // namespace tarvik::platform
