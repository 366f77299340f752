// The MO reader on the catalogues the build makes from our .po sources and
// on hand-made byte images: both byte orders, plural entries, and each way
// a damaged file must be refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "i18n/mo_catalogue.h"
#include "tests/i18n/catalogue_folder.h"

namespace korvane {
namespace {

// An MO image of `pairs`, sources and translations stored in order.
std::string MoImage(const std::vector<std::pair<std::string, std::string>>& pairs, bool big_endian = false) {
  // The image is three parts end to end: seven header words (28 bytes), two tables with 8 bytes
  // per text, then the texts. Offsets count from the start of the image, so they are known before
  // anything is written. For YES/JA and NO/NEIN the tables start at 28 and 44, the texts at 60,
  // and the image is 75 bytes long.
  std::string out;
  // Shifting makes the result independent of the host's byte order: 0x950412de becomes de 12 04
  // 95, or 95 04 12 de when big_endian is set.
  const auto word = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      const int shift = big_endian ? 24 - 8 * i : 8 * i;
      out.push_back(static_cast<char>((v >> shift) & 0xff));
    }
  };
  const auto count = static_cast<uint32_t>(pairs.size());
  const uint32_t sources = 28;
  const uint32_t translations = sources + 8 * count;
  uint32_t text = translations + 8 * count;
  word(0x950412de);
  word(0);
  word(count);
  word(sources);
  word(translations);
  word(0);
  word(text);
  std::string texts;
  std::vector<uint32_t> table;
  for (const auto& pair : pairs) {
    // The length leaves out the closing NUL although it is stored; a NUL inside a plural entry
    // does count.
    table.push_back(static_cast<uint32_t>(pair.first.size()));
    table.push_back(text + static_cast<uint32_t>(texts.size()));
    texts += pair.first + '\0';
  }
  for (const auto& pair : pairs) {
    table.push_back(static_cast<uint32_t>(pair.second.size()));
    table.push_back(text + static_cast<uint32_t>(texts.size()));
    texts += pair.second + '\0';
  }
  for (uint32_t v : table) word(v);
  return out + texts;
}

TEST(MoCatalogue, ReadsTheBuiltCatalogues) {
  const struct {
    const char* language;
    const char* next;
    const char* connecting;
  } cases[] = {
      {"de", "WEITER", "Verbindung wird hergestellt"}, {"es", "SIGUIENTE", "Conectando"},
      {"fr", "SUIVANT", "Connexion en cours"},          {"it", "AVANTI", "Connessione in corso"},
      {"pt", "SEGUINTE", "A estabelecer liga\u00e7\u00e3o"},
  };
  std::size_t first_size = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    const auto catalogue = MoCatalogue::Load(testing::CatalogueFolder() + "/" + c.language + "/LC_MESSAGES/default.mo");
    ASSERT_TRUE(catalogue.has_value());
    // Every catalogue translates the same texts: at least the 44 of the
    // window and the dialogs, and the header.
    if (first_size == 0) first_size = catalogue->Size();
    EXPECT_EQ(catalogue->Size(), first_size);
    EXPECT_GE(catalogue->Size(), 45u);
    // Stops the test before the next line would dereference a null pointer.
    ASSERT_NE(catalogue->Find("NEXT"), nullptr);
    EXPECT_EQ(*catalogue->Find("NEXT"), c.next);
    EXPECT_EQ(*catalogue->Find("Connecting"), c.connecting);
    EXPECT_NE(catalogue->Header().find("Project-Id-Version: Korvane"), std::string::npos);
    EXPECT_EQ(catalogue->Find("Not in the catalogue"), nullptr);
    // The empty source is the key of the header entry, which is reachable through Header() and
    // must not pass for a translation.
    EXPECT_EQ(catalogue->Find(""), nullptr);
  }
}

TEST(MoCatalogue, BothByteOrdersAndPluralEntries) {
  // The explicit 13 (5 + 1 + 7) keeps both plural forms, since a plain literal would end at the
  // first NUL; Find must return just the first form. The sources are also out of byte order
  // ("file" before "YES"), so a lookup must not count on a sorted table.
  const std::vector<std::pair<std::string, std::string>> pairs{
      {"", "Project-Id-Version: X\n"}, {"file", std::string("Datei\0Dateien", 13)}, {"YES", "JA"}};
  for (bool big_endian : {false, true}) {
    const auto catalogue = MoCatalogue::Parse(MoImage(pairs, big_endian));
    ASSERT_TRUE(catalogue.has_value()) << big_endian;
    EXPECT_EQ(*catalogue->Find("YES"), "JA");
    EXPECT_EQ(*catalogue->Find("file"), "Datei");
    EXPECT_EQ(catalogue->Header(), "Project-Id-Version: X\n");
  }
}

TEST(MoCatalogue, RefusesDamagedImages) {
  const std::string good = MoImage({{"YES", "JA"}, {"NO", "NEIN"}});
  ASSERT_TRUE(MoCatalogue::Parse(good).has_value());
  const auto patched = [&](std::size_t at, uint32_t value) {
    std::string copy = good;
    for (int i = 0; i < 4; ++i) copy[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
    return copy;
  };
  // Byte positions refer to the 75-byte image of YES and NO: 28 holds the length of YES and 32 its
  // offset. Length 4 puts the expected terminator at 64, on the N of NO. The table offset
  // 0xfffffff0 plus its 16 bytes is exactly 2^32, so a bounds check in 32-bit arithmetic would
  // wrap to 0 and let it through.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"header cut short", good.substr(0, 27)},
      {"wrong magic", patched(0, 0x12345678)},
      {"unknown major revision", patched(4, 0x00010000)},
      {"count beyond the data", patched(8, 0x7fffffff)},
      {"source table past the end", patched(12, 0xfffffff0)},
      {"translation table past the end", patched(16, static_cast<uint32_t>(good.size()))},
      {"text length past the end", patched(28, 0xffffffff)},
      {"text offset past the end", patched(32, static_cast<uint32_t>(good.size()))},
      {"text without its terminator", patched(28, 4)},
      {"texts cut off", good.substr(0, good.size() - 3)},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(MoCatalogue::Parse(c.bytes).has_value()) << c.name;
  }
}

TEST(MoCatalogue, MissingFileIsNoCatalogue) {
  EXPECT_FALSE(MoCatalogue::Load("/nonexistent/default.mo").has_value());
}

}  // namespace
}  // namespace korvane
