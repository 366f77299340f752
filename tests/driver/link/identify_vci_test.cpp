// IdentifyVci against the simulator's device model over a pseudo-terminal:
// the order of its commands, the restart of a VCI that is not ready, and a
// VCI that does not identify itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "driver/link/vci_identify.h"
#include "tests/support/sim_link_fixture.h"
#include "tools/vci_sim/device_model.h"

namespace tarvik::testing {
namespace {

using vcisim::BoardPreset;
using vcisim::FaultKind;

// Runs IdentifyVci against a Bluetooth board by default; a test changes the model's identity or
// state, replaces a handler or injects a fault before it calls. The record starts as 0x5A bytes,
// so zeros found later were written by the call.
class IdentifyVciTest : public SimLinkTest {
 protected:
  IdentifyVciTest() {
    model_.Attach(*sim_);
    std::memset(&record_, 0x5A, sizeof record_);
  }

  // Looks at the raw bytes of the record, so a failed call has to clear the whole structure and
  // not merely empty its texts.
  bool RecordIsZero() const {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record_);
    return std::all_of(bytes, bytes + sizeof record_, [](uint8_t b) { return b == 0; });
  }

  vcisim::DeviceModel model_{BoardPreset::kBluetooth};
  VciIdentity record_;
};

TEST_F(IdentifyVciTest, AReadyVciIsIdentifiedWithoutARestart) {
  EXPECT_EQ(IdentifyVci(link_, &record_), LINK_OK);
  // The state is asked for twice: once to decide whether a restart is needed, and once more after
  // the identification.
  EXPECT_EQ(Commands(), (std::vector<uint8_t>{CMD_PING, CMD_STATE, CMD_IDENTIFY, CMD_STATE}));
  EXPECT_STREQ(record_.FirmwareVersion, "FW 3.18.0412");
  EXPECT_STREQ(record_.SerialNumber, "VC21-004711");
  EXPECT_STREQ(record_.BoardPartNumber, "PN4821-02-1");
  EXPECT_STREQ(record_.BtAddress, "00:11:22:33:44:55");
  EXPECT_STREQ(record_.BtModuleVersion, "101");
  EXPECT_STREQ(record_.DateTime, "2026-03-14 09:26");
  EXPECT_EQ(record_.BoardTypeCode, kBoardWithBluetooth);
}

TEST_F(IdentifyVciTest, EveryPresetIsIdentifiedAsItsBoardClass) {
  const std::pair<BoardPreset, uint16_t> presets[] = {
      {BoardPreset::kPlain, kBoardWithoutBluetooth},
      {BoardPreset::kBluetoothNoModuleVersion, kBoardWithBluetooth},
      {BoardPreset::kCompact, kBoardUnclassified},
      {BoardPreset::kUnknown, kBoardWithBluetooth},
  };
  for (const auto& [preset, type] : presets) {
    model_.SetIdentity(vcisim::PresetIdentity(preset));
    EXPECT_EQ(IdentifyVci(link_, &record_), LINK_OK);
    EXPECT_EQ(record_.BoardTypeCode, type);
  }
  // The unknown board comes last in the list, so the record still holds its result here: its own
  // part number has been replaced by PN4821-02-0.
  EXPECT_STREQ(record_.BoardPartNumber, "PN4821-02-0");
}

TEST_F(IdentifyVciTest, AVciThatIsNotReadyIsRestartedFirst) {
  model_.SetState(2, "BOOT");
  EXPECT_EQ(IdentifyVci(link_, &record_), LINK_OK);
  // The first state answer leads to the reset. Pings follow until the state is asked for again,
  // and the identification then ends with the usual second state check.
  EXPECT_EQ(Commands(), (std::vector<uint8_t>{CMD_PING, CMD_STATE, CMD_RESET, CMD_PING, CMD_PING, CMD_STATE, CMD_PING,
                                              CMD_IDENTIFY, CMD_STATE}));
  EXPECT_EQ(model_.Resets(), 1u);
  EXPECT_STREQ(record_.SerialNumber, "VC21-004711");
}

TEST_F(IdentifyVciTest, AVciStillNotReadyAfterItsIdentificationFails) {
  // This handler replaces the model's own, so the state stays "not ready" however often the VCI is
  // restarted.
  sim_->SetHandler(CMD_STATE, [](const vcisim::Request&) { return vcisim::Reply::Ok({0x01, 'N', 'O'}); });
  EXPECT_EQ(IdentifyVci(link_, &record_), LINK_NO_ANSWER);
  EXPECT_TRUE(RecordIsZero());
}

TEST_F(IdentifyVciTest, AVciThatRefusesItsIdentificationLeavesTheRecordZeroed) {
  // The count of -1 keeps the fault in force, so a second attempt would be refused too. The
  // request count below shows that a refusal is not followed by another attempt.
  sim_->InjectFault(CMD_IDENTIFY, {FaultKind::kStatus, 0xFD, -1});
  EXPECT_EQ(IdentifyVci(link_, &record_), LINK_NO_ANSWER);
  EXPECT_TRUE(RecordIsZero());
  EXPECT_EQ(sim_->RequestCount(CMD_IDENTIFY), 1u);
}

TEST_F(IdentifyVciTest, AnEmptyIdentificationIsAShortAnswer) {
  sim_->SetHandler(CMD_IDENTIFY, [](const vcisim::Request&) { return vcisim::Reply::Ok({}); });
  VciIdentity read{};
  // ReadIdentification names the exact cause, while IdentifyVci reports the same empty answer to
  // its caller as LINK_NO_ANSWER.
  EXPECT_EQ(ReadIdentification(link_, read), LINK_SHORT_ANSWER);
  EXPECT_EQ(IdentifyVci(link_, &record_), LINK_NO_ANSWER);
  EXPECT_TRUE(RecordIsZero());
}

}  // namespace
}  // namespace tarvik::testing
