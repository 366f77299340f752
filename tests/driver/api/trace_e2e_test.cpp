// Tracing end to end: the settings switch it at every open, the calls go
// through the real carriage, link and serial transport over a
// pseudo-terminal to the simulated VCI and its J2534 engine, and the trace
// lands in "Pass.log" and the call record in the user's log folder.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "driver/api/call_record.h"
#include "driver/api/tarvik_32.h"
#include "driver/link/link.h"
#include "driver/rpc/vci_link_connection.h"
#include "platform/registry.h"
#include "settings/settings_keys.h"
#include "tests/support/private_settings.h"
#include "tests/support/simulated_link_session.h"
#include "tests/support/recording_carriage.h"
#include "tests/support/test_clocks.h"
#include "tests/support/trace_support.h"
#include "tools/vci_sim/engine_clock.h"
#include "tools/vci_sim/j2534_engine.h"
#include "tools/vci_sim/vci_simulator.h"

namespace tarvik::testing {
namespace {

// Closes the trace file and drops any trace text left waiting.
struct TraceReset {
  ~TraceReset() {
    DetachTraceFile();
    TakePendingTrace();
  }
};

class TraceEndToEndTest : public ::testing::Test {
 protected:
  // Saves the settings as the wizard does, then opens the VCI.
  PT_LONG Open(bool log_enabled) {
    auto key = platform::RegistryKey::Create(platform::Hive::kCurrentUser, settings::kSettingsKey);
    if (!key || !key->WriteValues({{"ComPort", std::string("COM1")}, {"LogEnabled", uint32_t{log_enabled}}})) {
      ADD_FAILURE() << "settings not saved";
    }
    PT_ULONG id = 0;
    return PassThruOpen(nullptr, &id);
  }

  std::string LogFolder() const { return settings_.Root() + "/state/Korvane/Log"; }
  std::string Trace() const { return ReadFileText(LogFolder() + "/Pass.log"); }
  size_t RpcRequests() const { return session_.Sim().RequestCount(vcisim::kCmdRpcSend); }

  PrivateSettings settings_;
  ScaledClock clock_{20};
  ClockOverride clock_override_{clock_};
  vcisim::SteadyEngineClock engine_clock_;
  vcisim::J2534Engine engine_{engine_clock_, {}};
  LinkVciConnection connection_{Link::Instance()};
  // Outlives the session: once the device is closed, no trace file stays
  // open and no trace text waits behind the test.
  TraceReset trace_reset_;
  SimulatedLinkSession session_{engine_, connection_};
};

// Whether `text` holds a match of the regular expression `lines`.
::testing::AssertionResult HasLines(const std::string& text, const std::string& lines) {
  if (std::regex_search(text, std::regex(lines))) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no match for\n" << lines << "\nin\n" << text;
}

TEST_F(TraceEndToEndTest, SessionLinesAndSections) {
  ASSERT_EQ(Open(true), STATUS_NOERROR);
  PT_ULONG channel = 0;
  ASSERT_EQ(PassThruConnect(1, ISO15765, 0, 500000, &channel), STATUS_NOERROR);
  EXPECT_TRUE(HasLines(Trace(), "(^|\n)[0-9]+\\.[0-9]{3}s \\+\\+ PTConnect\\(1, 6:ISO15765, 0x00000000, 500000, "
                                "0x[0-9A-F]{8,16}\\)\n  returning ChannelID: " +
                                    std::to_string(channel) + "\n  [0-9]+\\.[0-9]{3}s 0:STATUS_NOERROR\n$"));

  const uint32_t reads = RecordCounters().Read;
  PASSTHRU_MSG messages[2] = {};
  PT_ULONG count = 2;
  size_t before = RpcRequests();
  ASSERT_EQ(PassThruReadMsgs(channel, messages, &count, 20), ERR_TIMEOUT);
  EXPECT_EQ(RpcRequests() - before, 1u) << "no exchange for an error text";
  EXPECT_TRUE(HasLines(Trace(), "  read 0 of 2 messages\n  [0-9]+\\.[0-9]{3}s 9:ERR_TIMEOUT\n$"));
  count = 2;
  ASSERT_EQ(PassThruReadMsgs(channel, messages, &count, 0), ERR_BUFFER_EMPTY);

  bool ok = false;
  const IniFile record = ReadIniWithConfigParser(CallRecordPath(), ok);
  ASSERT_TRUE(ok) << ReadFileText(CallRecordPath());
  EXPECT_EQ(std::filesystem::path(CallRecordPath()).parent_path(), LogFolder());
  EXPECT_TRUE(std::regex_match(std::filesystem::path(CallRecordPath()).filename().string(),
                               std::regex("FileOut[0-9A-F]{8}\\.ini")));
  EXPECT_EQ(record.at("PassThruOpen-R").at("retval"), "0");
  EXPECT_EQ(record.at("PassThruConnect-R" + std::to_string(RecordCounters().Connect - 1)).at("pChannelID"),
            std::to_string(channel));
  for (uint32_t n : {reads, reads + 1}) {
    EXPECT_EQ(record.at("PassThruReadMsgs-W" + std::to_string(n)).at("pNumMsgs"), "2");
    EXPECT_EQ(record.at("PassThruReadMsgs-R" + std::to_string(n)).at("pNumMsgs"), "0");
  }
  EXPECT_EQ(record.at("PassThruReadMsgs-R" + std::to_string(reads)).at("retval"), "9");
  EXPECT_EQ(record.at("PassThruReadMsgs-R" + std::to_string(reads + 1)).at("retval"), "16");
}

TEST_F(TraceEndToEndTest, FailuresCarryTheVcisErrorText) {
  ASSERT_EQ(Open(true), STATUS_NOERROR);
  PT_ULONG channel = 0;
  ASSERT_EQ(PassThruConnect(1, ISO9141, 0, 10400, &channel), STATUS_NOERROR);

  size_t before = RpcRequests();
  EXPECT_EQ(PassThruIoctl(channel, 0x8000, nullptr, nullptr), ERR_INVALID_IOCTL_ID);
  EXPECT_EQ(RpcRequests() - before, 1u) << "only the question for the error text";
  EXPECT_TRUE(HasLines(Trace(), "  [0-9]+\\.[0-9]{3}s 15:ERR_INVALID_IOCTL_ID ''\n$")) << "the VCI knows no fault";

  unsigned char address[] = {0x44};
  unsigned char key[2] = {};
  SBYTE_ARRAY input{1, address};
  SBYTE_ARRAY output{2, key};
  before = RpcRequests();
  EXPECT_EQ(PassThruIoctl(channel, FIVE_BAUD_INIT, &input, &output), ERR_FAILED);
  EXPECT_EQ(RpcRequests() - before, 2u) << "the call and the question for its error text";
  EXPECT_TRUE(HasLines(Trace(), "PTIoctl\\([0-9]+, 4:FIVE_BAUD_INIT, 0x[0-9A-F]{8,16}, 0x[0-9A-F]{8,16}\\)\n"
                                "  Input: 1 bytes at 0x[0-9A-F]{8,16}\n  \\\\__ 44\n"
                                "  Output: 2 bytes at 0x[0-9A-F]{8,16}\n  \\\\__ 00 00\n"
                                "  [0-9]+\\.[0-9]{3}s 7:ERR_FAILED 'Quillet Broken \\[No ECU answered address 68\\]'\n$"));
}

TEST_F(TraceEndToEndTest, TracingOffWritesNothing) {
  ASSERT_EQ(Open(false), STATUS_NOERROR);
  PT_ULONG channel = 0;
  ASSERT_EQ(PassThruConnect(1, ISO15765, 0, 500000, &channel), STATUS_NOERROR);
  PT_ULONG volts = 0;
  EXPECT_EQ(PassThruIoctl(channel, 0x8000, nullptr, &volts), ERR_INVALID_IOCTL_ID);
  EXPECT_EQ(PassThruNSTDWriteToLogA("quiet"), STATUS_NOERROR);
  EXPECT_FALSE(std::filesystem::exists(LogFolder()));
  EXPECT_EQ(TakePendingTrace(), L"");
}

TEST_F(TraceEndToEndTest, ContentionWhileUntracedOpensTheNextTrace) {
  ASSERT_EQ(Open(false), STATUS_NOERROR);
  PT_ULONG channel = 0;
  ASSERT_EQ(PassThruConnect(1, ISO15765, 0, 500000, &channel), STATUS_NOERROR);
  // The reader holds LibraryLock while the VCI waits out its time-out; once
  // its request has reached the simulator, a second caller must contend.
  const size_t before = RpcRequests();
  std::thread reader([&] {
    PASSTHRU_MSG message{};
    PT_ULONG count = 1;
    PassThruReadMsgs(channel, &message, &count, 1000);
  });
  while (RpcRequests() == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(PassThruNSTDUnloadLibrary(), STATUS_NOERROR);
  reader.join();
  ASSERT_EQ(Open(true), STATUS_NOERROR);
  // The implicit close ran untraced, under the settings of the first open.
  EXPECT_TRUE(HasLines(Trace(), "^Multi-threading error[0-9]+\\.[0-9]{3}s \\+\\+ PTOpen\\(\\*NULL\\*, 0x"));
}

}  // namespace
}  // namespace tarvik::testing
