// The byte lists of the call record: every byte as " 0xHH ", cut to whole
// items within 2047 characters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/api/call_record.h"

namespace tarvik::testing {
namespace {

TEST(CallRecord, ByteListTextListsWholeItemsWithinItsLimit) {
  const unsigned char bytes[] = {0x00, 0x07, 0xDF, 0xA5};
  EXPECT_EQ(ByteListText(bytes, 4), "[ 0x00  0x07  0xDF  0xA5 ]");
  EXPECT_EQ(ByteListText(bytes, 0), "[]");
  EXPECT_EQ(ByteListText(nullptr, 4), "[]");

  const std::vector<unsigned char> many(4128, 0xFF);
  const std::string text = ByteListText(many.data(), static_cast<uint32_t>(many.size()));
  EXPECT_EQ(text.size(), 2042u);  // 340 items of 6 characters and the brackets
  EXPECT_EQ(text.substr(text.size() - 7), " 0xFF ]");
  EXPECT_EQ(ByteListText(many.data(), 340), text);
  EXPECT_EQ(ByteListText(many.data(), 339).size(), 2036u);
}

}  // namespace
}  // namespace tarvik::testing
