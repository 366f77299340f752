// The setup archive's read-back check (a packed archive passes with the sum
// of its entries' sizes, a changed byte in an entry's data or a size other
// than the entry's fails it) and its cut into parts.
#include "updater/setup/setup_archive.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <tuple>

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

TEST(SetupArchive, PartsJoinToTheArchiveWithNoEmptyPart) {
  ScratchDir scratch;
  // archive size, part size, parts
  const std::vector<std::tuple<size_t, uint32_t, size_t>> cases = {
      {1, 5, 1}, {4, 5, 1}, {5, 5, 1}, {10, 5, 2}, {11, 5, 3}, {3'000'000, 1'048'576, 3}, {2'097'152, 1'048'576, 2}};
  for (const auto& [size, part_size, count] : cases) {
    const std::string archive = scratch.path() + "/a.zip";
    const std::string prefix = scratch.path() + "/a." + std::to_string(size) + ".";
    const std::string content = Noise(size, static_cast<uint32_t>(size));
    WriteFile(archive, content);
    std::vector<std::string> parts;
    ASSERT_EQ(updater::SplitArchive(archive, prefix, part_size, parts), "") << size;
    ASSERT_EQ(parts.size(), count) << size << " in parts of " << part_size;
    std::string joined;
    for (size_t k = 0; k < parts.size(); ++k) {
      EXPECT_EQ(parts[k], updater::PartName(prefix, k + 1));
      joined += ReadFile(parts[k]);
    }
    EXPECT_EQ(joined, content) << size;
    EXPECT_FALSE(Exists(archive));
    EXPECT_FALSE(Exists(updater::PartName(prefix, count + 1))) << size;
  }
}

}  // namespace
}  // namespace tarvik::testing
