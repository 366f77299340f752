// The VCI test's work against the library's real exports, with the VCI
// behind a connection double: the rows of a successful test, the model
// table, the retry once a second until the deadline, and CANCEL noticed
// after the open under way.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "driver/api/tarvik_32.h"
#include "driver/rpc/device_open.h"
#include "wizard/core/vci_test.h"

namespace korvane {
namespace {

// Time moves only when the code under test sleeps: SleepMs adds to now_ and returns at once, so a
// minute of retries takes no real waiting and the elapsed time is exactly the sum of the sleeps.
class ManualTestClock final : public TestClock {
 public:
  explicit ManualTestClock(uint32_t start) : now_(start) {}
  uint32_t NowMs() override { return now_; }
  void SleepMs(uint32_t ms) override { now_ += ms; }

 private:
  uint32_t now_;
};

struct Identity {
  const char* firmware;
  const char* serial;
  const char* board;
  const char* bt_address;
  const char* bt_module;
};

// A VCI that answers from the given identity after `failures` refused opens.
class FakeVci final : public tarvik::VciConnection {
 public:
  explicit FakeVci(Identity identity, int failures = 0) : identity_(identity), failures_(failures) {}
  tarvik::Status ConnectVci(tarvik::DeviceState& state) override {
    ++opens;
    // The open is counted before this check, so refused opens count too: with failures_ at 5,
    // opens 1 to 5 are refused and the sixth fills in the identity.
    if (opens <= failures_) return ERR_DEVICE_NOT_CONNECTED;
    std::strcpy(state.Identity.FirmwareVersion, identity_.firmware);
    std::strcpy(state.Identity.SerialNumber, identity_.serial);
    std::strcpy(state.Identity.BoardPartNumber, identity_.board);
    std::strcpy(state.Identity.DateTime, "2026-12-01 10:00");
    std::strcpy(state.Identity.BtAddress, identity_.bt_address);
    std::strcpy(state.Identity.BtModuleVersion, identity_.bt_module);
    return STATUS_NOERROR;
  }
  void LinkClose() override {}

  int opens = 0;

 private:
  Identity identity_;
  int failures_;
};

// Each test's VCI is installed as the library's connection and outlives
// the closing of the device at the end.
class VciTestWorkTest : public ::testing::Test {
 protected:
  FakeVci& Use(Identity identity, int failures = 0) {
    // A test may call Use several times. The fake before must be closed and taken out first,
    // because the next assignment destroys it and previous_ would otherwise take its pointer.
    Restore();
    vci_ = std::make_unique<FakeVci>(identity, failures);
    previous_ = tarvik::SetActiveConnection(vci_.get());
    installed_ = true;
    return *vci_;
  }
  void Restore() {
    if (!installed_) return;
    // The close comes while the fake is still the library's connection; installed_ makes a second
    // call, or a TearDown without any Use, do nothing.
    PassThruClose(1);
    tarvik::SetActiveConnection(previous_);
    installed_ = false;
  }
  void TearDown() override { Restore(); }

  static bool DeviceClosed() {
    // Asks the library itself, since the fake's LinkClose records nothing.
    return PassThruNSTDFlashInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) == 1167;
  }

  VciTestRecord record{};
  ManualTestClock clock{0xFFFF0000u};  // the deadline wraps around
  const VciTestTiming timing{};

 private:
  std::unique_ptr<FakeVci> vci_;
  tarvik::VciConnection* previous_ = nullptr;
  bool installed_ = false;
};

TEST_F(VciTestWorkTest, SuccessFillsTheSevenRows) {
  // The board number is matched with its case, so "pn4830-01-0" gets the fallback model. Module
  // "101" adds "(iOS Ready 1.01)", "100" only "(iOS Ready)" and an empty one nothing; with no
  // address the text starts without a space.
  const struct {
    Identity identity;
    std::vector<std::string> rows;
  } cases[] = {
      {{"3.2.1", "SN00421", "PN4830-01-0", "00:11:22:AA:BB:CC", "101"},
       {"DONGLE", "SN00421", "3.2.1", "21.1.8", "04.04", "PN4830-01-0", "00:11:22:AA:BB:CC (iOS Ready 1.01)"}},
      {{"3.2.2", "SN7", "PN4821-02-1", "", "100"},
       {"RX-4410", "SN7", "3.2.2", "21.1.8", "04.04", "PN4821-02-1", "(iOS Ready)"}},
      {{"4.0", "SN8", "pn4830-01-0", "00:11:22:33:44:55", ""},
       {"RX-4411", "SN8", "4.0", "21.1.8", "04.04", "pn4830-01-0", "00:11:22:33:44:55"}},
  };
  for (const auto& c : cases) {
    FakeVci& vci = Use(c.identity);
    // The record is shared by the cases and not cleared between them, so a value left over from
    // the case before would show up in the rows.
    VciTestWork(record, clock, timing, [] { return false; });
    EXPECT_TRUE(record.Success);
    EXPECT_FALSE(record.Cancelled);
    EXPECT_EQ(record.DeviceId, 1u);
    EXPECT_STREQ(record.FirmwareVersion, c.identity.firmware);
    EXPECT_EQ(InfoRowValues(record), c.rows);
    EXPECT_EQ(vci.opens, 1);
    EXPECT_TRUE(DeviceClosed());
  }
}

TEST_F(VciTestWorkTest, RetriesOnceASecondUntilTheDeadline) {
  FakeVci& vci = Use({"1", "S", "B", "", ""}, 1000);
  const uint32_t start = clock.NowMs();
  int failed_opens_seen = 0;
  VciTestWork(record, clock, timing, [] { return false; }, [&](const std::string&) { ++failed_opens_seen; });
  EXPECT_FALSE(record.Success);
  EXPECT_FALSE(record.Cancelled);
  EXPECT_FALSE(record.Opened);
  // Opens fall at 0, 1000 and so on up to 59000 ms; the sleep after the last one reaches 60000,
  // and no 61st open follows.
  EXPECT_EQ(vci.opens, 60);
  EXPECT_EQ(failed_opens_seen, 60);  // each failed open can be explained
  EXPECT_EQ(clock.NowMs() - start, 60000u);
  // Looking up an empty board number would give "RX-4411", so the empty text shows that no model
  // is filled in without an open.
  EXPECT_EQ(record.ModelText, "");
}

TEST_F(VciTestWorkTest, AVciThatComesUpLateStillPasses) {
  FakeVci& vci = Use({"1", "S", "PN4821-02-1", "", ""}, 5);
  int failed_opens_seen = 0;
  // Five refusals at 100 ms apart use about 500 of the 3000 ms, so the sixth open comes well
  // before the deadline.
  VciTestWork(record, clock, {3000, 100}, [] { return false; }, [&](const std::string&) { ++failed_opens_seen; });
  EXPECT_TRUE(record.Success);
  EXPECT_TRUE(record.Opened);
  EXPECT_EQ(vci.opens, 6);
  EXPECT_EQ(failed_opens_seen, 5);
  EXPECT_EQ(record.ModelText, "RX-4410");
}

TEST_F(VciTestWorkTest, CancelIsNoticedAfterTheOpenUnderWay) {
  FakeVci& vci = Use({"1", "S", "B", "", ""}, 1000);
  int asked = 0;
  // True for the third question only. Three opens by then mean the work asks once after each open
  // and stops at the first yes.
  VciTestWork(record, clock, timing, [&] { return ++asked == 3; });
  EXPECT_TRUE(record.Cancelled);
  EXPECT_FALSE(record.Success);
  EXPECT_EQ(vci.opens, 3);
}

TEST_F(VciTestWorkTest, CancelAfterASuccessfulOpenStillCancels) {
  FakeVci& vci = Use({"1", "S", "B", "", ""});
  // The first open succeeds here, so the cancel has to win over a good result and the opened
  // device must still be closed.
  VciTestWork(record, clock, timing, [] { return true; });
  EXPECT_TRUE(record.Cancelled);
  EXPECT_FALSE(record.Success);
  EXPECT_EQ(vci.opens, 1);
  EXPECT_TRUE(DeviceClosed());
}

TEST(VciTestRows, TitlesAndModelTable) {
  EXPECT_EQ(InfoRowTitles(), (std::vector<std::string>{"Device", "Serial Number", "Firmware Version", "DLL Version",
                                                        "API Version", "Hardware Version", "Bluetooth MAC Address"}));
  EXPECT_EQ(ModelText("PN4830-01-0"), "DONGLE");
  EXPECT_EQ(ModelText("PN4821-02-1"), "RX-4410");
  // Whatever is not in the table, even an empty text or a known number with a trailing space, gets
  // the fallback model, as the whole text is compared.
  EXPECT_EQ(ModelText(""), "RX-4411");
  EXPECT_EQ(ModelText("PN4821-02-1 "), "RX-4411");
}

}  // namespace
}  // namespace korvane
