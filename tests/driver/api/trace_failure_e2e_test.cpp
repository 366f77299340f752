// Tracing never changes what a call answers: with the log folder impossible
// to create, a read-only folder (for an unprivileged user), or a trace file
// and call record on a full disk, every call of a session answers and hands
// back exactly what it does with tracing off.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/api/tarvik_32.h"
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
  std::filesystem::create_symlink("/dev/full", LogPath("Pass.log"));
  std::filesystem::create_symlink("/dev/full", LogPath(RecordName()));
  EXPECT_EQ(Session(true), untraced);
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
