// Tracing never changes what a call answers: with the log folder impossible
// to create, a read-only folder (for an unprivileged user), a trace file
// and call record on a full disk, or a log folder and files that others
// prepared (links, FIFOs, a folder others may write to), every call of a
// session answers and hands back exactly what it does with tracing off, and
// no file but the trace's own is ever written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "driver/api/tarvik_32.h"
#include "tests/support/full_disk.h"
#include "tests/support/traced_device_fixture.h"

namespace tarvik::testing {
namespace {

// Answers each request by its opcode, so that the extra GetLastError
// exchanges of a traced session leave the other answers in step.
class OpcodeCarriage : public RecordingCarriage {
 public:
  uint8_t RpcReceivePayload(uint8_t* buffer, uint16_t capacity, uint16_t& received,
                            uint32_t call_timeout_ms) override {
    const uint8_t opcode = requests.empty() || requests.back().empty() ? 0 : requests.back()[0];
    answers = {Answer(opcode)};
    return RecordingCarriage::RpcReceivePayload(buffer, capacity, received, call_timeout_ms);
  }

 private:
  static Bytes Answer(uint8_t opcode) {
    switch (opcode) {
      case 3:  // Connect
        return PayloadBuilder().U32(STATUS_NOERROR).U32(5);
      case 5:  // ReadMsgs
        return PayloadBuilder().U32(ERR_FAILED).U32(0);
      case 6:  // WriteMsgs
        return PayloadBuilder().U32(STATUS_NOERROR).U32(1);
      case 13:  // GetLastError
        return PayloadBuilder().U32(ERR_FAILED).Raw({'b', 'u', 's', 0});
      default:
        return PayloadBuilder().U32(STATUS_NOERROR);
    }
  }
};

class TraceFailureTest : public TracedDeviceTest {
 protected:
  void SetUp() override {
    TracedDeviceTest::SetUp();
    SetActiveCarriage(&by_opcode);
  }

  // A session touching every kind of trace output; returns each status and
  // output the caller sees, in order.
  std::vector<long> Session(bool log_enabled) {
    std::vector<long> seen;
    seen.push_back(Open(log_enabled));
    PT_ULONG channel = 0;
    seen.push_back(PassThruConnect(1, ISO15765, CAN_29BIT_ID, 500000, &channel));
    seen.push_back(static_cast<long>(channel));
    PASSTHRU_MSG message = MakeMessage(ISO15765, {1, 2, 3});
    PT_ULONG count = 1;
    seen.push_back(PassThruWriteMsgs(channel, &message, &count, 10));
    seen.push_back(static_cast<long>(count));
    count = 1;
    seen.push_back(PassThruReadMsgs(channel, &message, &count, 10));
    seen.push_back(static_cast<long>(count));
    SCONFIG config[] = {{DATA_RATE, 500000}};
    SCONFIG_LIST list{1, config};
    seen.push_back(PassThruIoctl(channel, SET_CONFIG, &list, nullptr));
    char text[80] = {};
    seen.push_back(PassThruGetLastError(text));
    seen.push_back(std::string(text) == "Quillet Broken [bus]");
    seen.push_back(PassThruNSTDWriteToLogA("note"));
    seen.push_back(PassThruNSTDLoadLibrary("x"));
    seen.push_back(PassThruNSTDSaveLog("y"));
    seen.push_back(PassThruNSTDFlashInfo(text, text, text, text, text, text));
    seen.push_back(PassThruDisconnect(channel));
    seen.push_back(PassThruClose(1));
    return seen;
  }

  OpcodeCarriage by_opcode;
};

TEST_F(TraceFailureTest, FolderThatCannotBeCreated) {
  const std::vector<long> untraced = Session(false);
  const std::string blocker = scratch.path() + "/not-a-folder";
  std::ofstream(blocker) << "x";
  LogFolderOverride override(blocker + "/Log");
  EXPECT_EQ(Session(true), untraced);
  EXPECT_NE(TakePendingTrace().find(L"PTConnect"), std::wstring::npos) << "the text waits in the ring";
}

TEST_F(TraceFailureTest, FilesOnAFullDisk) {
  const std::vector<long> untraced = Session(false);
  std::vector<long> traced;
  {
    FullDisk full;
    traced = Session(true);
    traced.push_back(Session(true).size());  // a second session rewrites the record's sections
  }
  EXPECT_EQ(std::vector<long>(traced.begin(), traced.begin() + static_cast<long>(untraced.size())), untraced);
  EXPECT_LE(std::filesystem::file_size(LogPath("Pass.log")), 64u);
}

// A file "precious" that a hostile link points at; it must never change.
class HostileFilesTest : public TraceFailureTest {
 protected:
  std::string Precious() const { return victim_.path() + "/precious"; }
  void SetUp() override {
    TraceFailureTest::SetUp();
    WriteFileText(Precious(), "precious\n");
    untraced_ = Session(false);
  }
  // Two traced sessions into the same record: the second writes every
  // section again, so the record is also replaced through its temporary.
  void ExpectTracedSessionsAnswerAsUntraced() {
    EXPECT_EQ(Session(true), untraced_);
    EXPECT_EQ(Session(true), untraced_);
    EXPECT_EQ(ReadFileText(Precious()), "precious\n");
  }

  ScratchDir victim_;
  std::vector<long> untraced_;
};

TEST_F(HostileFilesTest, LinksInTheLogFolderAreNeverFollowed) {
  for (const std::string& name : {std::string("Pass.log"), RecordName(), RecordName() + ".tmp"}) {
    SCOPED_TRACE(name);
    std::filesystem::remove(LogPath("Pass.log"));
    std::filesystem::remove(LogPath(RecordName()));
    std::filesystem::create_symlink(Precious(), LogPath(name));
    ExpectTracedSessionsAnswerAsUntraced();
    if (name == "Pass.log") {
      EXPECT_TRUE(std::filesystem::is_symlink(LogPath(name)));
      EXPECT_NE(TakePendingTrace().find(L"PTConnect"), std::wstring::npos) << "a trace that cannot open waits in the ring";
    }
  }
}

TEST_F(HostileFilesTest, FifosInTheLogFolderNeverBlock) {
  ASSERT_EQ(::mkfifo(LogPath("Pass.log").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(LogPath(RecordName()).c_str(), 0600), 0);
  ExpectTracedSessionsAnswerAsUntraced();
  EXPECT_EQ(std::filesystem::status(LogPath("Pass.log")).type(), std::filesystem::file_type::fifo);
}

// Only a folder of the user's own that no one else can write to takes the
// trace: anyone who may write there could put a link in place at any time.
TEST_F(HostileFilesTest, LogFolderOthersCanWriteToOrOwnIsNotUsed) {
  struct Case {
    const char* name;
    std::function<bool()> prepare;  // false: the case cannot be made by this user
  };
  const Case cases[] = {
      {"writable by everyone", [&] { return ::chmod(scratch.path().c_str(), 0777) == 0; }},
      {"writable by the group", [&] { return ::chmod(scratch.path().c_str(), 0770) == 0; }},
      {"another user's", [&] { return ::geteuid() == 0 && ::chown(scratch.path().c_str(), 65534, 65534) == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::chmod(scratch.path().c_str(), 0700), 0);
    if (!c.prepare()) continue;
    ExpectTracedSessionsAnswerAsUntraced();
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path())) << "no trace file is made there";
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(scratch.path().c_str(), 0, 0), 0);
    }
  }
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0700), 0);
  // The same folder, private again, takes the trace.
  EXPECT_EQ(Session(true), untraced_);
  EXPECT_NE(Trace().find("PTClose(1)"), std::string::npos) << Trace();
}

TEST_F(TraceFailureTest, ReadOnlyFolderForAnOrdinaryUser) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders; the unprivileged run covers this";
  const std::vector<long> untraced = Session(false);
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0555), 0);
  const std::vector<long> traced = Session(true);
  ::chmod(scratch.path().c_str(), 0755);
  EXPECT_EQ(traced, untraced);
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
  EXPECT_NE(TakePendingTrace().find(L"PTConnect"), std::wstring::npos) << "the text waits in the ring";
}

}  // namespace
}  // namespace tarvik::testing
