// The setup archive's read-back check: a packed archive passes with the sum
// of its entries' sizes, a changed byte in an entry's data or a size other
// than the entry's fails it.
#include "updater/setup_archive.h"

#include <gtest/gtest.h>
#include <zip.h>

#include "tests/updater/update_test_support.h"

namespace tarvik::testing {
namespace {

TEST(SetupArchive, ReadBackFindsAChangedByteAndAWrongSize) {
  ScratchDir scratch;
  const std::string root = scratch.path() + "/";
  const std::string content = Noise(100'000, 7);
  WriteFile(root + "Data/base.cry", content);
  WriteFile(root + "readme.txt", "read me");
  const std::string archive = root + "release.zip";
  std::string skipped;
  ASSERT_EQ(updater::PackArchive(root, {"Data/base.cry", "readme.txt"}, archive, {}, skipped), "");

  int64_t total = 0;
  EXPECT_TRUE(updater::CheckArchive(archive, total));
  EXPECT_EQ(total, static_cast<int64_t>(content.size() + 7));

  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  ASSERT_NE(zip, nullptr);
  const zip_int64_t index = zip_name_locate(zip, "Data/base.cry", 0);
  ASSERT_GE(index, 0);
  EXPECT_TRUE(updater::EntryReadsBack(zip, static_cast<uint64_t>(index), content.size()));
  EXPECT_FALSE(updater::EntryReadsBack(zip, static_cast<uint64_t>(index), content.size() - 1));
  zip_discard(zip);

  // The ".cry" entry is stored, so its bytes stand as they are in the file.
  std::string bytes = ReadFile(archive);
  const size_t at = bytes.find(content.substr(50'000, 32));
  ASSERT_NE(at, std::string::npos);
  bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
  WriteFile(archive, bytes);
  EXPECT_FALSE(updater::CheckArchive(archive, total));
}

}  // namespace
}  // namespace tarvik::testing
