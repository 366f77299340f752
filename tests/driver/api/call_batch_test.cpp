// Call batches: the trace text and the call-record sections of one export
// call reach their files when the call returns, in the order they came in,
// also when another thread traces meanwhile, when a section is written again
// inside the call, or when the record file changes under it.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "driver/api/call_batch.h"
#include "driver/api/profile_writer.h"
#include "driver/api/trace_printer.h"
#include "tests/support/file_text.h"
#include "tests/support/full_disk.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/trace_support.h"

namespace tarvik::testing {
namespace {

// Checks when the text and the record sections held by a CallBatch reach the disk. The scope of a
// CallBatch stands for one export call, so where its braces close decides what an expectation may
// see: before that the text is held, after it the files are complete. The folder override takes
// the scratch folder's path and so must be declared after it. The trace file is opened once both
// exist and detached before either goes.
class CallBatchTest : public ::testing::Test {
 protected:
  CallBatchTest() { OpenTraceFile(); }
  ~CallBatchTest() override { DetachTraceFile(); }

  std::string Trace() const { return ReadFileText(scratch_.path() + "/" + kTraceFileName); }
  std::string Record(const char* name = "record.ini") const { return ReadFileText(RecordPath(name)); }
  std::string RecordPath(const char* name = "record.ini") const { return scratch_.path() + "/" + name; }

  ScratchDir scratch_;
  LogFolderOverride folder_{scratch_.path()};
};

TEST_F(CallBatchTest, TextIsWrittenWhenTheCallReturns) {
  {
    const CallBatch call;
    TracePrint(L"first %ld\n", 1L);
    TracePrint(L"second %s\n", L"two");
    EXPECT_EQ(Trace(), "") << "held while the call runs";
  }
  EXPECT_EQ(Trace(), "first 1\nsecond two\n");
  TracePrint(L"outside\n");
  EXPECT_EQ(Trace(), "first 1\nsecond two\noutside\n") << "no batch: written at once";
}

// The outer batch lives to the end of the test, so the first check can only see what the inner one
// wrote as it ended: the outer call's line as well as its own. The line printed afterwards is held
// again.
TEST_F(CallBatchTest, NestedCallWritesWhatIsHeldWhenItReturns) {
  const CallBatch outer;
  TracePrint(L"outer call\n");
  {
    const CallBatch inner;
    TracePrint(L"inner call\n");
  }
  EXPECT_EQ(Trace(), "outer call\ninner call\n");
  TracePrint(L"outer result\n");
  EXPECT_EQ(Trace(), "outer call\ninner call\n");
}

TEST_F(CallBatchTest, AnotherThreadsTextKeepsTheOrderOfArrival) {
  const CallBatch call;
  TracePrint(L"held 1\n");
  // This thread has no batch, so its text goes out at once and pushes the held text ahead of it.
  // The join completes the write before the check.
  std::thread([] { TracePrint(L"other thread\n"); }).join();
  EXPECT_EQ(Trace(), "held 1\nother thread\n") << "the held text goes first";
  std::thread([] {
    const CallBatch other_call;
    TracePrint(L"other call\n");
  }).join();
  TracePrint(L"held 2\n");
  EXPECT_EQ(Trace(), "held 1\nother thread\nother call\n");
}

TEST_F(CallBatchTest, ACallThatReturnsFindsItsTextWrittenWhileAnotherRuns) {
  // The promises fix the order: this call prints, the other prints, this call returns, the trace
  // is checked, and only then may the other call end. Without the last wait its line could already
  // be in the file at the check.
  std::promise<void> held, printed, checked;
  std::thread other([&] {
    const CallBatch other_call;
    held.get_future().wait();
    TracePrint(L"other call\n");
    printed.set_value();
    checked.get_future().wait();
  });
  {
    const CallBatch call;
    TracePrint(L"held\n");
    held.set_value();
    printed.get_future().wait();
  }
  EXPECT_EQ(Trace(), "held\n") << "the returned call's text, none of the running one's";
  checked.set_value();
  other.join();
  EXPECT_EQ(Trace(), "held\nother call\n");
}

TEST_F(CallBatchTest, ReopeningTheTraceWritesTheHeldTextToTheOldFile) {
  const std::string old_file = scratch_.path() + "/" + kTraceFileName;
  const CallBatch call;
  TracePrint(L"before reopening\n");
  {
    const ScratchDir other;
    const LogFolderOverride moved(other.path());
    OpenTraceFile();
    TracePrint(L"in the new file\n");
  }
  // The batch is still alive here, so the held line reached the old file without the call
  // returning.
  EXPECT_EQ(ReadFileText(old_file), "before reopening\n");
}

TEST_F(CallBatchTest, SectionsOfACallAreAppendedTogetherAndInOrder) {
  {
    const CallBatch call;
    ASSERT_TRUE(WriteProfileSection(RecordPath(), "Call-W0", ProfileEntries{{"ChannelID", "1"}}));
    ASSERT_TRUE(WriteProfileSection(RecordPath(), "Call-R0", ProfileEntries{{"retval", "0"}}));
    EXPECT_EQ(Record(), "");
  }
  EXPECT_EQ(Record(), "[Call-W0]\nChannelID=1\n\n[Call-R0]\nretval=0\n");
}

TEST_F(CallBatchTest, SectionWrittenAgainInTheCallKeepsTheHeldOnes) {
  {
    const CallBatch call;
    ASSERT_TRUE(WriteProfileSection(RecordPath(), "A", ProfileEntries{{"k", "1"}}));
    ASSERT_TRUE(WriteProfileSection(RecordPath(), "B", ProfileEntries{{"k", "2"}}));
    // Replaces the held section in its place: A stays ahead of B and has only the new keys.
    ASSERT_TRUE(WriteProfileSection(RecordPath(), "A", ProfileEntries{{"k", "3"}, {"more", "4"}}));
    ASSERT_TRUE(WriteProfileSection(RecordPath(), "C", ProfileEntries{{"k", "5"}}));
  }
  EXPECT_EQ(Record(), "[A]\nk=3\nmore=4\n\n[B]\nk=2\n\n[C]\nk=5\n");
}

TEST_F(CallBatchTest, HeldSectionsGoToTheRecordTheyWereWrittenFor) {
  {
    const CallBatch call;
    ASSERT_TRUE(WriteProfileSection(RecordPath("old.ini"), "Close-W0", ProfileEntries{{"DeviceID", "1"}}));
    ASSERT_TRUE(WriteProfileSection(RecordPath("new.ini"), "Open-W", ProfileEntries{{"pDeviceID", "1"}}));
  }
  EXPECT_EQ(Record("old.ini"), "[Close-W0]\nDeviceID=1\n");
  EXPECT_EQ(Record("new.ini"), "[Open-W]\npDeviceID=1\n");
}

TEST_F(CallBatchTest, SectionOutsideACallThatDoesNotFitIsRefusedWhole) {
  ASSERT_TRUE(WriteProfileSection(RecordPath(), "A", ProfileEntries{{"k", "1"}}));
  {
    const FullDisk full;
    EXPECT_FALSE(WriteProfileSection(RecordPath(), "B", ProfileEntries{{"k", std::string(100, 'x')}}));
  }
  // Neither a part of [B] nor the blank line before it may remain, or the next write of B would
  // not give the plain two-section file expected below.
  EXPECT_EQ(Record(), "[A]\nk=1\n");
  ASSERT_TRUE(WriteProfileSection(RecordPath(), "B", ProfileEntries{{"k", "2"}}));
  EXPECT_EQ(Record(), "[A]\nk=1\n\n[B]\nk=2\n") << "the refused section is new again";
}

}  // namespace
}  // namespace tarvik::testing
