// A VCI that never answers, and one that disappears in the middle of a
// call, met through the exports with the library's real connection over a
// pseudo-terminal. A scaled clock lets the protocol's seconds of silence
// pass in milliseconds.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <future>
#include <thread>

#include "tests/driver/transport/pty_port.h"
#include "tests/support/in_process_library.h"
#include "tests/support/simulated_vci.h"
#include "tests/support/test_clocks.h"

namespace tarvik::testing {
namespace {

TEST(RobustnessE2e, SilentVciFailsTheOpenAndSaysWhy) {
  InProcessLibrary library;
  PseudoTerminal silent;  // nobody reads or answers its master side
  ASSERT_EQ(::symlink(silent.SlavePath().c_str(), (library.ComDir() + "/COM1").c_str()), 0);
  ScaledClock clock(400);
  ClockOverride use(clock);
  PT_ULONG device = 77;
  EXPECT_EQ(PassThruOpen(nullptr, &device), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(device, 77u) << "no DeviceID for a failed open";
  EXPECT_EQ(TheDeviceState().OpenDeviceId, 0u) << "a failed open leaves it unchanged";
  const std::string reason = "no identification from the VCI on COM1 (" + library.ComDir() + "/COM1)";
  EXPECT_EQ(TheDeviceState().LastFailure, reason);
  char text[80] = {};
  EXPECT_EQ(PassThruGetLastError(text), STATUS_NOERROR) << "the failed open is explained";
  EXPECT_EQ(std::string(text), reason.substr(0, 79));
  EXPECT_FALSE(TheDeviceState().IsOpen());
  const VciIdentity none{};
  EXPECT_EQ(std::memcmp(&TheDeviceState().Identity, &none, sizeof none), 0) << "the failed read leaves it cleared";
}

// A VCI that stops answering: the call waits out the link's silence once;
// PassThruGetLastError then answers at once from the library with the
// reason, and asks the VCI again only after a later call reached it.
TEST(RobustnessE2e, FrozenVciCostsOneWaitAndItsReasonIsKnown) {
  InProcessLibrary library;
  ScaledClock clock(100);
  ClockOverride use(clock);
  SimulatedVci vci(library.ComDir(), 1);
  vci.Start();
  PT_ULONG device = 0;
  ASSERT_EQ(PassThruOpen(nullptr, &device), STATUS_NOERROR);
  PT_ULONG millivolts = 0;
  ASSERT_EQ(PassThruIoctl(device, READ_VBATT, nullptr, &millivolts), STATUS_NOERROR);

  vci.Sim().SilenceFor(600'000);
  EXPECT_EQ(PassThruIoctl(device, READ_VBATT, nullptr, &millivolts), ERR_DEVICE_NOT_CONNECTED);
  const uint64_t requests = vci.Sim().Counts().frames_in;
  char text[80] = {};
  EXPECT_EQ(PassThruGetLastError(text), STATUS_NOERROR);
  EXPECT_EQ(vci.Sim().Counts().frames_in, requests) << "the silent VCI is not asked again";
  const std::string prefix = "no answer from the VCI on COM1 (" + library.ComDir() + "/COM1) within ";
  const std::string reason = TheDeviceState().LastFailure;
  ASSERT_EQ(reason.substr(0, prefix.size()), prefix);
  EXPECT_GE(std::stoi(reason.substr(prefix.size())), 70) << reason;
  EXPECT_EQ(reason.substr(reason.size() - 2), " s");
  EXPECT_EQ(std::string(text), reason.substr(0, 79));

  // Back to life: the next call reaches the VCI, and the VCI is asked again.
  vci.Sim().SilenceFor(0);
  EXPECT_EQ(PassThruIoctl(device, READ_VBATT, nullptr, &millivolts), STATUS_NOERROR);
  EXPECT_EQ(PassThruGetLastError(text), STATUS_NOERROR);
  EXPECT_EQ(std::string(text), "");
  EXPECT_GT(vci.Sim().Counts().frames_in, requests + 1);
}

TEST(RobustnessE2e, VciDisappearingMidCallAnswersNotConnectedWithinTheSilenceTime) {
  InProcessLibrary library;
  ScaledClock clock(20);
  ClockOverride use(clock);
  auto vci = std::make_unique<SimulatedVci>(library.ComDir(), 1);
  vci->Start();
  PT_ULONG device = 0;
  ASSERT_EQ(PassThruOpen(nullptr, &device), STATUS_NOERROR);
  EXPECT_EQ(TheDeviceState().OpenDeviceId, 1u);
  PT_ULONG channel = 0;
  ASSERT_EQ(PassThruConnect(1, CAN, 0, 500000, &channel), STATUS_NOERROR);

  // A read that waits in the VCI for a minute for a message that never
  // comes; the library keeps asking for its answer block meanwhile.
  auto read = std::async(std::launch::async, [&] {
    PASSTHRU_MSG msg;
    PT_ULONG count = 1;
    const PT_LONG status = PassThruReadMsgs(channel, &msg, &count, 60000);
    return std::make_pair(status, clock.NowMs());
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (vci->Rpc().BlockLog().size() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(vci->Rpc().BlockLog().size(), 3u) << "the read is in progress";

  const uint32_t gone = clock.NowMs();
  vci->Stop();  // the simulator stops and its pseudo-terminal closes
  const auto [status, answered] = read.get();
  EXPECT_EQ(status, ERR_DEVICE_NOT_CONNECTED);
  EXPECT_LE(answered - gone, 7000u) << "within the silence time-out";
  ::testing::Test::RecordProperty("answered after (clock ms)", static_cast<int>(answered - gone));
  EXPECT_EQ(PassThruIoctl(channel, CLEAR_RX_BUFFER, nullptr, nullptr), ERR_DEVICE_NOT_CONNECTED)
      << "later calls fail too";

  // The VCI comes back on the same port: the next open reaches it.
  vci = std::make_unique<SimulatedVci>(library.ComDir(), 1);
  vci->Start();
  ASSERT_EQ(PassThruOpen(nullptr, &device), STATUS_NOERROR);
  EXPECT_EQ(PassThruConnect(1, CAN, 0, 500000, &channel), STATUS_NOERROR);
  EXPECT_EQ(PassThruClose(1), STATUS_NOERROR);
}

}  // namespace
}  // namespace tarvik::testing
