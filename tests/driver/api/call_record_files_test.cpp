// The call record's files: their names, never shared by two records (a
// second record in the same second, another process's record), and how
// many of them stay in the log folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>

#include "driver/api/call_record.h"
#include "tests/support/file_text.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/trace_support.h"

namespace tarvik::testing {
namespace {

class CallRecordFilesTest : public ::testing::Test {
 protected:
  CallRecordFilesTest() : previous_(SetRecordTimeSource(&Now)) {}
  ~CallRecordFilesTest() override { SetRecordTimeSource(previous_); }

  static uint32_t Now() { return now; }
  static std::string Name(uint32_t seconds, const char* suffix = "") {
    char name[40];
    std::snprintf(name, sizeof name, "FileOut%08X%s.ini", static_cast<unsigned>(seconds), suffix);
    return name;
  }
  std::string NameOfRecord() const { return std::filesystem::path(CallRecordPath()).filename().string(); }
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(scratch_.path())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  static inline uint32_t now = 0x60000000;
  ScratchDir scratch_;
  LogFolderOverride folder_{scratch_.path()};

 private:
  RecordTimeSource previous_;
};

// Records started in the same second, or over a name another process took,
// each get a file of their own; the first keeps the plain name.
TEST_F(CallRecordFilesTest, ATakenNameGetsASuffix) {
  now = 0x60000000;
  StartCallRecord();
  EXPECT_EQ(NameOfRecord(), Name(now));
  StartCallRecord();
  EXPECT_EQ(NameOfRecord(), Name(now, "-2"));
  WriteFileText(scratch_.path() + "/" + Name(now, "-3"), "[another process]\n");
  StartCallRecord();
  EXPECT_EQ(NameOfRecord(), Name(now, "-4"));
  EXPECT_EQ(ReadFileText(scratch_.path() + "/" + Name(now, "-3")), "[another process]\n") << "left alone";
  now += 1;
  StartCallRecord();
  EXPECT_EQ(NameOfRecord(), Name(now));
}

// Starting a record keeps the newest records, this one included, and
// removes older ones; other files of the folder stay.
TEST_F(CallRecordFilesTest, OnlyTheNewestRecordsStay) {
  const uint32_t old_records = kKeptCallRecords + 5;
  const auto old_name = [](uint32_t i) { return Name(0x50000000 + i * 0x1000); };
  for (uint32_t i = 0; i < old_records; ++i) WriteFileText(scratch_.path() + "/" + old_name(i), "");
  WriteFileText(scratch_.path() + "/" + Name(0x50000000, "-2"), "");  // the oldest second's second record
  const char* const others[] = {"Pass.log", "FileOut.ini", "FileOut5000000G.ini", "notes.txt"};
  for (const char* other : others) WriteFileText(scratch_.path() + "/" + other, "x");
  now = 0x60000000;
  StartCallRecord();
  // The new record and the newest kKeptCallRecords - 1 of the old ones.
  std::set<std::string> expected(std::begin(others), std::end(others));
  expected.insert(Name(now));
  for (uint32_t i = old_records - (kKeptCallRecords - 1); i < old_records; ++i) expected.insert(old_name(i));
  EXPECT_EQ(Files(), expected);
}

// Sections reuse the room of the ones built before them: a section built
// while another is alive, and a shorter one after a longer one, hold only
// their own keys.
TEST_F(CallRecordFilesTest, SectionsHoldOnlyTheirOwnKeys) {
  StartCallRecord();
  {
    RecordSection outer("Outer-W", 7);
    outer.Int("ChannelID", 1).Int("Timeout", 0xFFFFFFFF);
    RecordSection("Inner").Text("pInput", "[]").Write();
    outer.ByteList("pMsg->pData", reinterpret_cast<const unsigned char*>("\x01\x0A"), 2).Write();
  }
  RecordSection("Short").IntAt("pNumMsgs", nullptr).Write();
  EXPECT_EQ(ReadFileText(CallRecordPath()),
            "[Inner]\npInput=[]\n\n"
            "[Outer-W7]\nChannelID=1\nTimeout=-1\npMsg->pData=[ 0x01  0x0A ]\n\n"
            "[Short]\npNumMsgs=\n");
}

}  // namespace
}  // namespace tarvik::testing
