// Fingerprints by file kind, the container reader, and the version note
// that the build writes into programs.
#include "updater/release/fingerprint.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/file_version.h"
#include "tests/support/scratch_dir.h"
#include "tests/updater/update_test_support.h"
#include "updater/release/file_pro.h"

namespace tarvik::testing {
namespace {

// Values are ints because 0xFF in a braced list of signed chars would be a narrowing error.
// Appending them one by one also keeps zero bytes, where a C string would end.
std::string Bytes(std::initializer_list<int> values) {
  std::string text;
  for (int v : values) text += static_cast<char>(v);
  return text;
}

// One container section: header and length + 2 data bytes.
std::string Section(const std::string& name, const std::string& version, uint32_t length, size_t data_bytes) {
  // Each replace below swaps in as many bytes as it takes out, so the header stays 32 bytes long.
  // A name may take 15 bytes before the version at 17, and a version six before the length at 23,
  // which "2.10.4" fills exactly.
  std::string header(32, '\0');
  header[0] = 'B';
  header[1] = 'A';
  header.replace(2, name.size(), name);
  header.replace(17, version.size(), version);
  // The length is stored high byte first: 400 becomes 00 00 01 90.
  header[23] = static_cast<char>(length >> 24);
  header[24] = static_cast<char>(length >> 16);
  header[25] = static_cast<char>(length >> 8);
  header[26] = static_cast<char>(length);
  header[28] = 7;
  return header + std::string(data_bytes, 'd');
}

TEST(Fingerprint, ByKind) {
  const std::string cli_two = Section("ENGINE", "2.10.4", 10, 12) + Section("TABLES", "1.0", 4, 6);
  // The second header claims 400 data bytes where 6 follow, so a sound first section is not enough
  // to get a version.
  const std::string cli_past_end = Section("ENGINE", "2.10.4", 10, 12) + Section("TABLES", "1.0", 400, 6);
  const std::string cli_no_dot = Section("ENGINE", "210", 10, 12);
  struct Case {
    std::string name;
    std::string content;
    std::string expected;  // "<sum>" means the byte sum of the content
  };
  // "abc" is 97 + 98 + 99 = 294, and a lone 0xFF counts as -1 because bytes are summed signed.
  // After "CRY" and one more byte come four bytes read as a signed big-endian number: 0, 0, 1, 0
  // gives 256 and FF FF FF FE gives -2. Content that doesn't fit its extension falls back to the
  // byte sum.
  const std::vector<Case> cases = {
      {"abc.txt", "abc", "294"},
      {"ff.bin", Bytes({0xFF}), "-1"},
      {"empty.dat", "", "0"},
      {"data.CRY", "CRY" + Bytes({2, 0, 0, 1, 0}) + "payload", "256"},
      {"negative.cry", "CRY" + Bytes({2, 0xFF, 0xFF, 0xFF, 0xFE}), "-2"},
      {"other.cry", "CRX" + Bytes({2, 0, 0, 1, 0}), "<sum>"},
      {"short.CRY", "CRY", "<sum>"},
      {"engine.cli", cli_two, "2.10.4"},
      {"past_end.CLI", cli_past_end, "<sum>"},
      {"no_dot.CLI", cli_no_dot, "<sum>"},
      {"not_a_program.EXE", "MZ no version here", "<sum>"},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path() + "/" + c.name;
    WriteFile(path, c.content);
    // The "<sum>" rows check the choice of the fallback, not its arithmetic, which the literal
    // rows pin.
    const std::string expected = c.expected == "<sum>" ? updater::ByteSum(path) : c.expected;
    EXPECT_EQ(updater::Fingerprint(path), expected);
  }
  // A missing file and a folder give an empty text, distinct from the "0" of an empty file.
  EXPECT_EQ(updater::Fingerprint(dir.path() + "/missing.txt"), "");
  EXPECT_EQ(updater::ByteSum(dir.path() + "/missing.txt"), "");
  EXPECT_EQ(updater::Fingerprint(dir.path()), "");
}

TEST(Fingerprint, ByteSumWrapsInThirtyTwoBits) {
  ScratchDir dir;
  // 16,909,321 bytes of 127 pass 2^31 - 1 and wrap around to negative.
  const std::string path = dir.path() + "/big.bin";
  // The smallest count that wraps: one byte fewer sums to 2,147,483,640, while this one reaches
  // 2,147,483,767, which reads as -2,147,483,529. The expected product is unsigned so that the
  // test itself has no signed overflow.
  WriteFile(path, std::string(16909321, '\x7f'));
  EXPECT_EQ(updater::ByteSum(path), std::to_string(static_cast<int32_t>(uint32_t{16909321} * 127u)));
}

TEST(Fingerprint, ProgramsAreKnownByTheirVersionNote) {
  EXPECT_EQ(platform::FileVersionText(TARVIK_VERSIONED_SAMPLE), "1.15.308.98");
  EXPECT_EQ(updater::Fingerprint(TARVIK_VERSIONED_SAMPLE), "1.15.308.98");
  EXPECT_EQ(platform::FileVersionText(TARVIK_UNVERSIONED_SAMPLE), "");
  // A program without a note is still fingerprinted, by its byte sum.
  EXPECT_EQ(updater::Fingerprint(TARVIK_UNVERSIONED_SAMPLE), updater::ByteSum(TARVIK_UNVERSIONED_SAMPLE));

  // Whatever the name, and under an .EXE name as well.
  ScratchDir dir;
  std::filesystem::copy_file(TARVIK_VERSIONED_SAMPLE, dir.path() + "/Updater.exe");
  EXPECT_EQ(updater::Fingerprint(dir.path() + "/Updater.exe"), "1.15.308.98");
  EXPECT_EQ(platform::FileVersionText(TARVIK_LIBRARY), TARVIK_PROJECT_FILE_VERSION);
}

TEST(Fingerprint, TruncatedProgramHasNoVersion) {
  ScratchDir dir;
  const std::string program = ReadFile(TARVIK_VERSIONED_SAMPLE);
  // Three bytes end inside the four-byte ELF magic and 20 inside the ELF header. Every cut must
  // give no version at all rather than a partial one.
  for (size_t keep : {size_t{3}, size_t{20}, size_t{64}, program.size() / 2}) {
    const std::string path = dir.path() + "/cut" + std::to_string(keep);
    WriteFile(path, program.substr(0, keep));
    EXPECT_EQ(platform::FileVersionText(path), "") << keep;
    EXPECT_EQ(updater::Fingerprint(path), updater::ByteSum(path)) << keep;
  }
}

// The SHA-256 as coreutils' sha256sum reads it, for sizes on both sides of
// the 64 KiB read block and of a 64-byte hash block.
TEST(Fingerprint, Sha256AgreesWithSha256sum) {
  ScratchDir dir;
  // Padding takes at least 9 bytes, so 55 is the largest size that fits one hash block and 64
  // needs a second. 65537 leaves a single byte for the second read, and 200000 takes four reads.
  for (const size_t size : {size_t{0}, size_t{55}, size_t{64}, size_t{65536}, size_t{65537}, size_t{200000}}) {
    const std::string path = dir.path() + "/f" + std::to_string(size) + ".bin";
    WriteFile(path, Noise(size, static_cast<uint32_t>(size)));
    std::string line(128, '\0');
    FILE* pipe = ::popen(("sha256sum " + path).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // popen succeeds even where sha256sum is not installed, since the shell itself starts; that
    // case ends here, with no line to read.
    ASSERT_NE(std::fgets(line.data(), static_cast<int>(line.size()), pipe), nullptr);
    ::pclose(pipe);
    const updater::FileDigest digest = updater::DigestFile(path, true);
    EXPECT_EQ(digest.sha256, line.substr(0, 64)) << size;
    EXPECT_EQ(digest.size, static_cast<long long>(size));
  }
}

TEST(FilePro, KeepsEverySectionOfAWellFormedContainer) {
  ScratchDir dir;
  const std::string path = dir.path() + "/c.cli";
  WriteFile(path, Section("ENGINE", "2.10.4", 10, 12) + Section("TABLES", "1.0", 4, 6));
  updater::TFilePro container;
  ASSERT_TRUE(container.Open(path));
  ASSERT_EQ(container.Sections().size(), 2u);
  EXPECT_EQ(container.Sections()[1].name, "TABLES");
  EXPECT_EQ(container.Sections()[1].length, 4u);
  EXPECT_EQ(container.Sections()[1].type, 7);
  // The first section takes 32 + 12 = 44 bytes, so the second one's data starts after its own
  // header at 76. Its length stays 4, without the two extra bytes.
  EXPECT_EQ(container.Sections()[1].data_offset, 44u + 32u);
  container.Close();
  EXPECT_TRUE(container.Sections().empty());

  // Two stray bytes after a complete section fail the whole container, and the section already
  // read must not remain in the list.
  WriteFile(path, Section("A", "1.1", 0, 2) + "XA");
  EXPECT_FALSE(container.Open(path));
  EXPECT_TRUE(container.Sections().empty());
}

}  // namespace
}  // namespace tarvik::testing
