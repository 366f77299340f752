// The PassThruOpen and PassThruClose wrappers and the local extensions.
#include <gtest/gtest.h>

#include "driver/api/tarvik_32.h"
#include "driver/api/trace_printer.h"
#include "driver/rpc/device_open.h"
#include "tests/support/private_settings.h"
#include "tests/support/recording_carriage.h"

namespace tarvik::testing {
namespace {

// Runs the open and close wrappers in process, with a counting link and a recording carriage in
// place of the real ones. The fixture installs both fakes and clears the global device state
// before and after each test, since that state is shared. Tests choose what connecting returns,
// call the wrappers, and compare the status with the counts and the device state. An empty request
// list shows that a call was answered without reaching the VCI.
class CountingConnection : public VciConnection {
 public:
  Status ConnectVci(DeviceState&) override {
    ++connects;
    return connect_status;
  }
  void LinkClose() override { ++closes; }

  Status connect_status = STATUS_NOERROR;
  int connects = 0;
  int closes = 0;
};

class OpenCloseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TheDeviceState().Clear();
    previous_connection_ = SetActiveConnection(&connection);
    previous_carriage_ = SetActiveCarriage(&carriage);
    TakePendingTrace();
  }
  void TearDown() override {
    // Both fakes are members of the fixture, so the globals must stop pointing at them before they
    // are destroyed.
    SetActiveConnection(previous_connection_);
    SetActiveCarriage(previous_carriage_);
    TheDeviceState().Clear();
  }

  PrivateSettings settings;
  CountingConnection connection;
  RecordingCarriage carriage;

 private:
  VciConnection* previous_connection_ = nullptr;
  RpcCarriage* previous_carriage_ = nullptr;
};

TEST_F(OpenCloseTest, SecondOpenClosesTheFirstDeviceThenOpensAgain) {
  PT_ULONG id = 0;
  ASSERT_EQ(PassThruOpen(nullptr, &id), STATUS_NOERROR);
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(TheDeviceState().OpenDeviceId, 1u);
  // Resetting the variable proves that the second open writes the DeviceID again.
  id = 0;
  ASSERT_EQ(PassThruOpen(nullptr, &id), STATUS_NOERROR) << "the implicit close re-enters the lock";
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(connection.connects, 2);
  EXPECT_EQ(connection.closes, 1);
  EXPECT_TRUE(TheDeviceState().IsOpen());
}

TEST_F(OpenCloseTest, FailedOpenLeavesTheCallersDeviceIdAndTheDeviceClosed) {
  connection.connect_status = ERR_DEVICE_NOT_CONNECTED;
  // 77 is neither the DeviceID of a successful open nor zero, so any write by the failed open
  // would show.
  PT_ULONG id = 77;
  EXPECT_EQ(PassThruOpen(nullptr, &id), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(id, 77u) << "no DeviceID for a failed open";
  EXPECT_EQ(TheDeviceState().OpenDeviceId, 0u);
  EXPECT_FALSE(TheDeviceState().IsOpen());
  PT_ULONG channel = 0;
  EXPECT_EQ(PassThruConnect(1, CAN, 0, 500000, &channel), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_TRUE(carriage.requests.empty());
}

TEST_F(OpenCloseTest, WithoutALinkNoDeviceOpens) {
  // With no connection installed at all, the open fails the same way as a refused one. TearDown
  // still restores the connection saved in SetUp.
  SetActiveConnection(nullptr);
  PT_ULONG id = 0;
  EXPECT_EQ(PassThruOpen(nullptr, &id), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(id, 0u);
  EXPECT_FALSE(TheDeviceState().IsOpen());
  char text[80] = {};
  EXPECT_EQ(PassThruGetLastError(text), STATUS_NOERROR) << "the library tells why";
  EXPECT_EQ(std::string(text), "the VCI could not be opened");
}

TEST_F(OpenCloseTest, CloseChecksTheDeviceIdAndMayBeRepeated) {
  PT_ULONG id = 0;
  ASSERT_EQ(PassThruOpen(nullptr, &id), STATUS_NOERROR);
  // The wrong DeviceID is rejected before the link is touched, hence the close count of zero
  // below.
  EXPECT_EQ(PassThruClose(2), ERR_INVALID_DEVICE_ID);
  EXPECT_TRUE(TheDeviceState().IsOpen());
  EXPECT_EQ(connection.closes, 0);
  EXPECT_EQ(PassThruClose(1), STATUS_NOERROR);
  EXPECT_FALSE(TheDeviceState().IsOpen());
  EXPECT_EQ(PassThruClose(1), STATUS_NOERROR) << "closing a closed device succeeds";
  PT_ULONG channel = 0;
  EXPECT_EQ(PassThruConnect(1, CAN, 0, 500000, &channel), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_TRUE(carriage.requests.empty());
}

TEST_F(OpenCloseTest, LocalExtensionsSucceedWithoutTheVci) {
  EXPECT_EQ(PassThruNSTDLoadLibrary("x"), STATUS_NOERROR);
  // A null name is accepted here, and a null argument to the save call below as well.
  EXPECT_EQ(PassThruNSTDLoadLibrary(nullptr), STATUS_NOERROR);
  EXPECT_EQ(PassThruNSTDSaveLog(nullptr), STATUS_NOERROR);
  EXPECT_EQ(PassThruNSTDUnloadLibrary(), STATUS_NOERROR);
  EXPECT_EQ(PassThruNSTDWriteToLogA("note"), STATUS_NOERROR);
  EXPECT_EQ(PassThruNSTDWriteToLogW(L"note"), STATUS_NOERROR);
  EXPECT_EQ(TakePendingTrace(), L"") << "with tracing off nothing is written";
  EXPECT_TRUE(carriage.requests.empty());
}

}  // namespace
}  // namespace tarvik::testing
