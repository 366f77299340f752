// The setup record's encoding: field positions, the limits refused (texts
// longer than their fields, more than 500 blocks) and the extra texts cut
// to ten; and the entry names a setup's archive may hold.
#include <gtest/gtest.h>

#include "updater/setup/setup_record.h"
#include "updater/setup/setup_template/setup_payload.h"

namespace tarvik::updater {
namespace {

// Fills the texts it tests to their limits: 63, 15 and 255 characters leave one byte for the
// ending zero in fields of 64, 16 and 256. The second block starts where the first ends, 1000 +
// 2097152 = 2098152. The other tests change copies of this record, so it has to stay encodable.
SetupRecord Sample() {
  SetupRecord record;
  record.kind = -3;
  record.product = std::string(63, 'p');
  record.caption = "Caption";
  record.version = std::string(15, 'v');
  record.extra = {"one", std::string(255, 'x')};
  record.wizard_path = "bin/Korvane";
  record.total_size = 123456789;
  record.blocks = {{1000, 2097152}, {2098152, 17}};
  return record;
}

TEST(SetupRecord, FieldsSitAtTheirOffsetsAndReadBack) {
  std::string failure;
  const std::string bytes = EncodeSetupRecord(Sample(), failure);
  ASSERT_EQ(bytes.size(), kSetupRecordSize) << failure;
  // -3 in two bytes is 0xFFFD, low byte first. The casts matter where char is signed, because
  // bytes[0] would otherwise compare as a negative number.
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFD);
  EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xFF);
  EXPECT_EQ(bytes.substr(2, 63), std::string(63, 'p'));
  EXPECT_EQ(bytes[65], '\0');
  EXPECT_EQ(bytes.substr(66, 8), std::string("Caption\0", 8));
  EXPECT_EQ(bytes[146], 2);
  // Each extra text has a slot of 256 bytes from 148 on, so the second starts at 404 however short
  // the first is. Ten slots end at 148 + 2560 = 2708, where the wizard path begins.
  EXPECT_EQ(bytes.substr(148 + 256, 255), std::string(255, 'x'));
  EXPECT_EQ(bytes.substr(2708, 11), "bin/Korvane");
  // 123456789 is 0x075BCD15, stored low byte first.
  EXPECT_EQ(bytes.substr(2964, 4), std::string("\x15\xCD\x5B\x07", 4));
  EXPECT_EQ(bytes[2968], 2);
  EXPECT_EQ(bytes.substr(2972, 8), std::string("\xE8\x03\x00\x00\x00\x00\x20\x00", 8));
  // Two blocks of 8 bytes use the first 16 bytes of the block table; everything after them must be
  // zero.
  EXPECT_EQ(bytes.substr(2972 + 16), std::string(kSetupRecordSize - 2972 - 16, '\0'));

  SetupRecord back;
  ASSERT_TRUE(DecodeSetupRecord(bytes, back, failure));
  EXPECT_EQ(back.kind, -3);
  EXPECT_EQ(back.product, Sample().product);
  EXPECT_EQ(back.extra, Sample().extra);
  EXPECT_EQ(back.total_size, 123456789);
  ASSERT_EQ(back.blocks.size(), 2u);
  EXPECT_EQ(back.blocks[1].offset, 2098152u);
  EXPECT_EQ(EncodeSetupTrailer(0x01020304), std::string("\x04\x03\x02\x01", 4));
  // Every byte of this value is above 0x7F, so a decoder that widened signed chars would get it
  // wrong.
  const std::string high = EncodeSetupTrailer(0xFEDCBA98);
  EXPECT_EQ(DecodeSetupTrailer(reinterpret_cast<const unsigned char*>(high.data())), 0xFEDCBA98u);
}

TEST(SetupRecord, TwelveExtraTextsKeepTen) {
  SetupRecord record = Sample();
  record.extra.clear();
  for (int i = 0; i < 12; ++i) record.extra.push_back(std::to_string(i));
  std::string failure;
  SetupRecord back;
  ASSERT_TRUE(DecodeSetupRecord(EncodeSetupRecord(record, failure), back, failure));
  ASSERT_EQ(back.extra.size(), 10u);
  EXPECT_EQ(back.extra.back(), "9");
}

TEST(SetupRecord, ValuesThatDoNotFitAreRefused) {
  // Each case goes just one step past a limit, except the zero byte: a text ends at its first
  // zero, so "a\0b" would read back as "a".
  const std::vector<std::pair<const char*, std::function<void(SetupRecord&)>>> cases = {
      {"product", [](SetupRecord& r) { r.product.assign(64, 'p'); }},
      {"caption", [](SetupRecord& r) { r.caption.assign(64, 'c'); }},
      {"version", [](SetupRecord& r) { r.version.assign(16, 'v'); }},
      {"wizard path", [](SetupRecord& r) { r.wizard_path.assign(256, 'w'); }},
      {"extra", [](SetupRecord& r) { r.extra.assign(1, std::string(256, 'e')); }},
      {"zero byte", [](SetupRecord& r) { r.caption = std::string("a\0b", 3); }},
      {"blocks", [](SetupRecord& r) { r.blocks.assign(501, SetupBlock{}); }},
  };
  for (const auto& [what, change] : cases) {
    SCOPED_TRACE(what);
    SetupRecord record = Sample();
    change(record);
    std::string failure;
    EXPECT_EQ(EncodeSetupRecord(record, failure), "");
    EXPECT_FALSE(failure.empty());
  }
  SetupRecord full = Sample();
  // 500 blocks is the largest count accepted, one below the refused case.
  full.blocks.assign(500, SetupBlock{1, 2});
  std::string failure;
  EXPECT_EQ(EncodeSetupRecord(full, failure).size(), kSetupRecordSize);
}

TEST(SetupRecord, DamagedRecordsAreRefused) {
  std::string failure;
  const std::string good = EncodeSetupRecord(Sample(), failure);
  SetupRecord back;
  EXPECT_FALSE(DecodeSetupRecord(good.substr(1), back, failure));
  std::string unterminated = good;
  // Overwrites the whole caption field, 66 to 129, so no ending zero is left inside it.
  unterminated.replace(66, 64, std::string(64, 'c'));
  EXPECT_FALSE(DecodeSetupRecord(unterminated, back, failure));
  std::string many_extras = good;
  many_extras[146] = 11;
  EXPECT_FALSE(DecodeSetupRecord(many_extras, back, failure));
  std::string many_blocks = good;
  // 501 is 0x01F5: 0xF5 goes to the low byte and 0x01 to the next.
  many_blocks[2968] = static_cast<char>(501 & 0xFF);
  many_blocks[2969] = static_cast<char>(501 >> 8);
  EXPECT_FALSE(DecodeSetupRecord(many_blocks, back, failure));
}

TEST(SetupPayload, EntryNamesStayInsideTheTarget) {
  // Dots count only when they make up a whole part of the path, so "a..b" passes and "a/.." does
  // not. One closing slash marks a folder; a second one leaves an empty part and is refused.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"a", true},     {"a/", true},     {"a/b.txt", true}, {"a/b/", true},  {".hidden", true}, {"a..b", true},
      {"", false},     {"/", false},     {"/a", false},     {"a//b", false}, {"a//", false},    {"./a", false},
      {"a/.", false},  {"a/./b", false}, {"..", false},     {"../a", false}, {"a/..", false},   {"a/../b", false},
      {".", false},    {"a\\b", false}, {"..\\a", false}};
  for (const auto& [name, safe] : cases) EXPECT_EQ(setup::SafeEntryName(name), safe) << name;
}

}  // namespace
}  // namespace tarvik::updater
