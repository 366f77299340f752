// A VCI that never answers, and one that disappears in the middle of a
// call, met through the exports with the library's real connection over a
// pseudo-terminal. A scaled clock lets the protocol's seconds of silence
// pass in milliseconds.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "tests/driver/transport/pty_port.h"
#include "tests/support/in_process_library.h"
#include "tests/support/simulated_vci.h"
#include "tests/support/test_clocks.h"

namespace tarvik::testing {
namespace {

TEST(RobustnessE2e, SilentVciFailsTheOpenWithDeviceIdOne) {
  InProcessLibrary library;
  PseudoTerminal silent;  // nobody reads or answers its master side
  ASSERT_EQ(::symlink(silent.SlavePath().c_str(), (library.ComDir() + "/COM1").c_str()), 0);
  ScaledClock clock(400);
  ClockOverride use(clock);
  PT_ULONG device = 77;
  EXPECT_EQ(PassThruOpen(nullptr, &device), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(device, 1u);
  EXPECT_EQ(TheDeviceState().OpenDeviceId, 0u) << "a failed open leaves it unchanged";
  EXPECT_FALSE(TheDeviceState().IsOpen());
  const VciIdentity none{};
  EXPECT_EQ(std::memcmp(&TheDeviceState().Identity, &none, sizeof none), 0) << "the failed read leaves it cleared";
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
