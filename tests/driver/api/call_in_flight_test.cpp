// The call in flight: what a traced call traces before its body (its call
// line, the dumps of what it passes, its W section) is on disk while the
// body runs, and stays there when the application dies during the body;
// what it traces after the body joins it as the call returns.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "driver/api/tarvik_32.h"
#include "driver/rpc/rpc_carriage.h"
#include "tests/support/hang_bound.h"
#include "tests/support/traced_device_fixture.h"

namespace tarvik::testing {
namespace {

// The carriage the body talks to, with a seam where the body first sends.
class BodySeam : public RecordingCarriage {
 public:
  uint8_t RpcSendPayload(uint16_t length, const uint8_t* payload) override {
    if (requests.empty() && in_body) in_body();
    return RecordingCarriage::RpcSendPayload(length, payload);
  }
  std::function<void()> in_body;
};

class CallInFlightTest : public TracedDeviceTest {
 protected:
  void SetUp() override {
    TracedDeviceTest::SetUp();
    ASSERT_EQ(Open(), STATUS_NOERROR);
    previous_ = SetActiveCarriage(&seam);
  }
  void TearDown() override {
    SetActiveCarriage(previous_);
    TracedDeviceTest::TearDown();
  }

  std::string RecordText() const { return ReadFileText(LogPath(RecordName())); }

  BodySeam seam;

 private:
  RpcCarriage* previous_ = nullptr;
};

std::string Numbered(const char* name, uint32_t counter) { return name + std::to_string(counter); }

// A call, the start of its call line (the rest prints the caller's
// addresses), a line it traces after the body, its result line and its two
// sections (none for a call without a call record).
struct InFlightCase {
  const char* name;
  Bytes answer;
  std::function<PT_LONG()> call;
  std::string call_line;
  std::string after;
  std::string result;
  std::string w_section;
  std::string r_section;
};

PASSTHRU_MSG g_sent = MakeMessage(CAN, {0x01, 0x02, 0x0A});
PASSTHRU_MSG g_received[1];
PT_ULONG g_count = 1;
SCONFIG g_config[] = {{LOOPBACK, 1}};
SCONFIG_LIST g_list{1, g_config};

std::vector<InFlightCase> Cases() {
  // Numbered with the counters as the cases find them: SET_CONFIG's
  // section takes the write count before the write moves it on.
  const CallRecordCounters& n = RecordCounters();
  return {
      {"ReadMsgs", PayloadBuilder().U32(ERR_TIMEOUT).U32(0),
       [] {
         g_count = 1;
         return PassThruReadMsgs(1, g_received, &g_count, 100);
       },
       "0.000s << PTReadMsgs(1, 0x", "  read 0 of 1 messages\n", "  0.000s 9:ERR_TIMEOUT\n",
       Numbered("PassThruReadMsgs-W", n.Read), Numbered("PassThruReadMsgs-R", n.Read)},
      {"Ioctl SET_CONFIG", PayloadBuilder().U32(STATUS_NOERROR),
       [] { return PassThruIoctl(1, SET_CONFIG, &g_list, nullptr); }, "0.000s ** PTIoctl(1, 2:SET_CONFIG, 0x",
       "  0.000s 0:STATUS_NOERROR\n", "  0.000s 0:STATUS_NOERROR\n",
       Numbered("PassThruIoctl-SET_CONFIG-W", n.Write), ""},
      {"WriteMsgs", PayloadBuilder().U32(STATUS_NOERROR).U32(1),
       [] {
         g_count = 1;
         return PassThruWriteMsgs(1, &g_sent, &g_count, 50);
       },
       "0.000s >> PTWriteMsgs(1, 0x", "  sent 1 of 1 messages\n", "  0.000s 0:STATUS_NOERROR\n",
       Numbered("PassThruWriteMsgs-W", n.Write), Numbered("PassThruWriteMsgs-R", n.Write)},
      {"Connect", PayloadBuilder().U32(STATUS_NOERROR).U32(3),
       [] {
         PT_ULONG channel = 0;
         return PassThruConnect(1, CAN, CAN_29BIT_ID, 500000, &channel);
       },
       "0.000s ++ PTConnect(1, 5:CAN, 0x00000100, 500000, 0x", "  returning ChannelID: 3\n",
       "  0.000s 0:STATUS_NOERROR\n", Numbered("PassThruConnect-W", n.Connect),
       Numbered("PassThruConnect-R", n.Connect)},
      {"Disconnect", PayloadBuilder().U32(STATUS_NOERROR), [] { return PassThruDisconnect(3); },
       "0.000s -- PTDisconnect(3)\n", "  0.000s 0:STATUS_NOERROR\n", "  0.000s 0:STATUS_NOERROR\n",
       Numbered("PassThruDisconnect-W", n.Disconnect), Numbered("PassThruDisconnect-R", n.Disconnect)},
      {"StartMsgFilter", PayloadBuilder().U32(STATUS_NOERROR).U32(9),
       [] {
         PT_ULONG filter = 0;
         return PassThruStartMsgFilter(1, PASS_FILTER, &g_sent, &g_sent, nullptr, &filter);
       },
       "0.000s ++ PTStartMsgFilter(1, 1:PASS_FILTER, 0x", "  returning FilterID: 9\n",
       "  0.000s 0:STATUS_NOERROR\n", "", ""},
  };
}

TEST_F(CallInFlightTest, WhatCameBeforeTheBodyIsOnDiskWhileItRuns) {
  for (const InFlightCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    seam.requests.clear();
    seam.answers = {c.answer};
    const std::string trace_before = Trace();
    const std::string record_before = RecordText();
    std::string trace_in_body, record_in_body;
    seam.in_body = [&] {
      trace_in_body = Trace().substr(trace_before.size());
      record_in_body = RecordText().substr(record_before.size());
    };
    c.call();
    ASSERT_FALSE(seam.requests.empty()) << "the body reached the VCI";
    EXPECT_EQ(trace_in_body.substr(0, c.call_line.size()), c.call_line) << trace_in_body;
    ASSERT_FALSE(trace_in_body.empty());
    EXPECT_EQ(trace_in_body.back(), '\n') << "whole lines";
    EXPECT_EQ(trace_in_body.find(c.after), std::string::npos) << "nothing of after the body yet";
    if (!c.w_section.empty()) {
      EXPECT_NE(record_in_body.find("[" + c.w_section + "]\n"), std::string::npos) << record_in_body;
    } else {
      EXPECT_EQ(record_in_body, "");
    }
    if (!c.r_section.empty()) {
      EXPECT_EQ(record_in_body.find("[" + c.r_section + "]"), std::string::npos) << record_in_body;
    }

    const std::string trace_after = Trace().substr(trace_before.size());
    EXPECT_EQ(trace_after.substr(0, trace_in_body.size()), trace_in_body) << "the file grew at its end";
    EXPECT_NE(trace_after.find(c.after, trace_in_body.size()), std::string::npos) << trace_after;
    ASSERT_GE(trace_after.size(), c.result.size());
    EXPECT_EQ(trace_after.substr(trace_after.size() - c.result.size()), c.result) << trace_after;
    if (!c.r_section.empty()) {
      EXPECT_NE(RecordText().find("[" + c.r_section + "]\nretval="), std::string::npos) << RecordText();
    }
  }
}

TEST_F(CallInFlightTest, DumpsOfWhatTheCallPassesAreOnDiskWhileItRuns) {
  seam.answers = {PayloadBuilder().U32(STATUS_NOERROR).U32(1)};
  std::string in_body;
  const size_t before = Trace().size();
  seam.in_body = [&] { in_body = Trace().substr(before); };
  g_count = 1;
  ASSERT_EQ(PassThruWriteMsgs(1, &g_sent, &g_count, 50), STATUS_NOERROR);
  EXPECT_NE(in_body.find("  Msg[ 0] 5:CAN. 3 bytes."), std::string::npos) << in_body;
  EXPECT_NE(in_body.find("  \\__ 01 02 0a\n"), std::string::npos) << in_body;
  const std::string record = RecordText();
  EXPECT_NE(record.find("pMsg->pData=[ 0x01  0x02  0x0A ]\n"), std::string::npos) << record;
}

// The application is killed while the body waits for the VCI: the trace
// and the call record keep the call's first part, and nothing after it.
TEST_F(CallInFlightTest, KilledDuringTheBodyTheCallsFirstPartIsKept) {
  const uint32_t read_number = RecordCounters().Read;
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    seam.in_body = [] { ::raise(SIGKILL); };
    g_count = 1;
    PassThruReadMsgs(1, g_received, &g_count, 100);
    ::_exit(0);  // not reached: the body is killed
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + HangBound(std::chrono::seconds(10));
  pid_t ended = 0;
  while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (ended == 0) ::kill(child, SIGKILL), ::waitpid(child, &status, 0);
  ASSERT_EQ(ended, child) << "the child ended";
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "killed in the body";

  const std::string trace = Trace();
  char line[120];
  std::snprintf(line, sizeof line, "0.000s << PTReadMsgs(1, 0x%08jX, 0x%08jX, 100)\n",
                static_cast<uintmax_t>(reinterpret_cast<uintptr_t>(g_received)),
                static_cast<uintmax_t>(reinterpret_cast<uintptr_t>(&g_count)));
  const size_t length = std::strlen(line);
  ASSERT_GE(trace.size(), length);
  EXPECT_EQ(trace.substr(trace.size() - length), line) << "the call line ends the trace:\n" << trace;
  const std::string record = RecordText();
  const std::string section = "[" + Numbered("PassThruReadMsgs-W", read_number) + "]\nChannelID=1\npNumMsgs=1\nTimeout=100\n";
  ASSERT_GE(record.size(), section.size());
  EXPECT_EQ(record.substr(record.size() - section.size()), section) << "the W section ends the record:\n" << record;
}

}  // namespace
}  // namespace tarvik::testing
