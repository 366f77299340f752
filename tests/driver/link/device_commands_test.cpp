// The device routines against the simulator's device model over a
// pseudo-terminal. Settle waits are measured on a manual clock, which moves
// only while the library sleeps; waits for a silent VCI run on the scaled one.

#include "driver/link/device_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "tests/support/sim_link_fixture.h"
#include "tools/vci_sim/device_model.h"

namespace tarvik::testing {
namespace {

using vcisim::Fault;
using vcisim::FaultKind;

class DeviceCommandsTest : public SimLinkTest {
 protected:
  DeviceCommandsTest() { model_.Attach(*sim_); }

  // Commands the VCI received after the first `command`.
  std::vector<uint8_t> CommandsAfter(uint8_t command) const {
    const std::vector<uint8_t> all = Commands();
    const auto it = std::find(all.begin(), all.end(), command);
    return it == all.end() ? std::vector<uint8_t>{} : std::vector<uint8_t>(it + 1, all.end());
  }

  vcisim::DeviceModel model_;
};

struct SettleCase {
  uint8_t mode;
  uint32_t waited_ms;  // on the manual clock: each Wait ends 2 ms past its time
  std::vector<uint8_t> then;
};

TEST_F(DeviceCommandsTest, EachModeSettlesForItsOwnTime) {
  UseManualClock();
  const SettleCase cases[] = {
      {4, 102, {}}, {0, 502, {CMD_PING}}, {1, 0, {}}, {2, 102, {}}, {5, 202, {}}, {9, 202, {}},
  };
  for (const SettleCase& c : cases) {
    SCOPED_TRACE(int{c.mode});
    sim_->ClearRequests();
    const uint32_t before = ManualNow();
    EXPECT_EQ(SetVciMode(link_, c.mode), LINK_OK);
    EXPECT_EQ(ManualNow() - before, c.waited_ms);
    EXPECT_EQ(model_.Modes().back(), c.mode);
    EXPECT_EQ(CommandsAfter(CMD_SET_MODE), c.then);
  }
}

TEST_F(DeviceCommandsTest, ARefusedModeReturnsTheStatusWithoutSettling) {
  UseManualClock();
  sim_->InjectFault(CMD_SET_MODE, {FaultKind::kStatus, 0xFD, 1});
  const uint32_t before = ManualNow();
  EXPECT_EQ(SetVciMode(link_, 0), 0xFD);
  EXPECT_EQ(ManualNow() - before, 0u);
  EXPECT_EQ(Commands(), (std::vector<uint8_t>{CMD_SET_MODE}));
}

TEST_F(DeviceCommandsTest, ResetWaits600MsAndPingsUntilTheVciAnswers) {
  UseManualClock();
  const uint32_t before = ManualNow();
  EXPECT_EQ(ResetVci(link_), LINK_OK);
  EXPECT_EQ(ManualNow() - before, 602u);
  EXPECT_EQ(Commands(), (std::vector<uint8_t>{CMD_RESET, CMD_PING}));
  EXPECT_EQ(model_.Resets(), 1u);
}

TEST_F(DeviceCommandsTest, AVciSilentAfterItsResetCostsElevenSinglePingsAndStillReturnsZero) {
  // 11 pings of 800 ms in 176 real ms; the reset answer may take 140.
  ScaledClock fast(50);
  ClockOverride use_fast(fast);
  model_.SetResetSilenceMs(60'000);
  EXPECT_EQ(ResetVci(link_), LINK_OK);
  // One send each and no repeat request: a ping is never repeated.
  EXPECT_EQ(Commands(), (std::vector<uint8_t>{CMD_RESET, CMD_PING, CMD_PING, CMD_PING, CMD_PING, CMD_PING, CMD_PING,
                                              CMD_PING, CMD_PING, CMD_PING, CMD_PING, CMD_PING}));
}

TEST_F(DeviceCommandsTest, AFailedResetIsReturnedWithoutPings) {
  sim_->InjectFault(CMD_RESET, {FaultKind::kStatus, 0xFE, 1});
  EXPECT_EQ(ResetVci(link_), 0xFE);
  EXPECT_EQ(Commands(), (std::vector<uint8_t>{CMD_RESET}));
}

TEST_F(DeviceCommandsTest, PingSendsTwiceBeforeGivingUp) {
  sim_->InjectFault(CMD_PING, {FaultKind::kSilent, 0, 1});
  EXPECT_EQ(PingVci(link_), LINK_OK);
  sim_->InjectFault(CMD_PING, {FaultKind::kSilent, 0, 2});
  EXPECT_EQ(PingVci(link_), LINK_NO_ANSWER);
  EXPECT_EQ(sim_->RequestCount(CMD_PING), 4u);
  EXPECT_EQ(link_.AnswerTimeoutMs(), kDefaultAnswerTimeoutMs);
}

struct StateCase {
  const char* name;
  vcisim::Reply reply;
  uint8_t status;
  uint32_t state;
  const char* text;
};

TEST_F(DeviceCommandsTest, StateQueryReadsTheStateByteAndItsText) {
  const StateCase cases[] = {
      {"ready", vcisim::Reply::Ok({0x00, 0x4F, 0x4B}), LINK_OK, 0, "OK"},
      {"busy, no text", vcisim::Reply::Ok({0x02}), LINK_OK, 2, ""},
      {"no data", vcisim::Reply::Ok({}), LINK_OK, 3, ""},
      {"refused", vcisim::Reply::Status(0xFD), 0xFD, 3, ""},
  };
  for (const StateCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim_->SetHandler(CMD_STATE, [reply = c.reply](const vcisim::Request&) { return reply; });
    char text[kStateTextSize];
    std::memset(text, 'x', sizeof text);
    uint32_t state = 77;
    EXPECT_EQ(QueryVciState(link_, state, text, 1), c.status);
    EXPECT_EQ(state, c.state);
    EXPECT_STREQ(text, c.text);
  }
  model_.Attach(*sim_);
  uint32_t state = 77;
  EXPECT_EQ(QueryVciState(link_, state, nullptr, 2), LINK_OK);
  EXPECT_EQ(state, 0u);
}

TEST_F(DeviceCommandsTest, ConnectOpensTheChosenPortAndCloseDropsIt) {
  link_.DetachTransport();
  UseManualClock();
  LinkSetup(link_, 1, 0, 3, "(00:00:00:00:00:00)");
  EXPECT_EQ(link_.AnswerCapacity(), kAnswerBufferSize);
  const uint32_t before = ManualNow();
  ASSERT_EQ(LinkConnect(link_), kLinkConnected);
  EXPECT_EQ(ManualNow() - before, 302u);
  EXPECT_EQ(PingVci(link_), LINK_OK);

  // Connecting again replaces the transport; the port is free for it.
  EXPECT_EQ(LinkConnect(link_), kLinkConnected);
  EXPECT_EQ(PingVci(link_), LINK_OK);
  LinkClose(link_);
  EXPECT_EQ(link_.Transport(), nullptr);
  LinkClose(link_);

  LinkSetup(link_, 2, 1, 3, "");
  EXPECT_EQ(LinkConnect(link_), kLinkNotOpened);
  // Code 2 makes a Bluetooth transport; one that did not connect (the
  // default address names no device) still opens, and exchanges then find
  // no answer at once.
  LinkSetup(link_, 1, 2, 3, "(00:00:00:00:00:00)");
  EXPECT_EQ(LinkConnect(link_), kLinkConnected);
  ASSERT_NE(link_.Transport(), nullptr);
  EXPECT_FALSE(link_.Transport()->IsOpen());
  EXPECT_EQ(PingVci(link_), LINK_NO_ANSWER);
  LinkClose(link_);
}

}  // namespace
}  // namespace tarvik::testing
