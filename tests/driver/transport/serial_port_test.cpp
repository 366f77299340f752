// The serial transport on real pseudo-terminals: device paths, the line
// settings Open applies, exclusive use, non-blocking reads, whole writes and
// waiting for input, including after the other end went away.
#include "driver/transport/serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "driver/transport/timing.h"
#include "tests/driver/transport/pty_port.h"
#include "tests/support/test_clocks.h"

namespace tarvik {
namespace {

using namespace std::chrono_literals;
using testing::ClockOverride;
using testing::ComDirectory;
using testing::OpenDescriptorCount;
using testing::PseudoTerminal;
using testing::ScaledClock;
using Steady = std::chrono::steady_clock;

// Runs SerialTransport against the slave of a pseudo-terminal, with the test acting as the device
// on the master side. The fixture links the slave as COM7 before each test, and the transport
// finds it through SerialDevicePath. Bytes written to the master come out of Read, and Write's
// bytes come out of the master. Tests of long waits swap in a scaled or manual clock, so their
// limits are in clock ticks and not real time.
constexpr uint32_t kPort = 7;

TEST(SerialDevicePath, MapsPortNumbersToUsbSerialDevices) {
  ASSERT_EQ(std::getenv("TARVIK_COM_DIR"), nullptr) << "run the tests without TARVIK_COM_DIR";
  // Port numbers count from 1 and devices from 0, so port 12 is ttyUSB11. Port 0 has no device and
  // gives an empty path.
  const struct {
    uint32_t port;
    std::string path;
  } cases[] = {{1, "/dev/ttyUSB0"}, {3, "/dev/ttyUSB2"}, {12, "/dev/ttyUSB11"}, {0, ""}};
  for (const auto& c : cases) EXPECT_EQ(SerialDevicePath(c.port), c.path) << "port " << c.port;
}

TEST(SerialDevicePath, FollowsTheComDirectory) {
  ComDirectory dir;
  // In the folder the number is used as it stands, without the shift by one that ttyUSB names get.
  EXPECT_EQ(SerialDevicePath(12), dir.Path() + "/COM12");
  EXPECT_EQ(SerialDevicePath(3), dir.Path() + "/COM3");
  EXPECT_EQ(SerialDevicePath(0), "");
}

class SerialPortTest : public ::testing::Test {
 protected:
  // Both members are built before this body runs, so the slave path and the folder already exist.
  SerialPortTest() { com_dir_.Link(kPort, pty_.SlavePath()); }

  PseudoTerminal pty_;
  ComDirectory com_dir_;
};

TEST_F(SerialPortTest, OpenSetsARawLineAt921600With8DataBitsAndKeepsStopBits) {
  termios before{};
  ASSERT_EQ(tcgetattr(pty_.Master(), &before), 0);
  // Set beforehand, so finding it after Open shows that Open leaves the stop bits as they were.
  before.c_cflag |= CSTOPB;
  ASSERT_EQ(tcsetattr(pty_.Master(), TCSANOW, &before), 0);

  SerialTransport port(kPort);
  ASSERT_TRUE(port.Open());
  EXPECT_TRUE(port.IsOpen());

  // A pty master reports its slave's settings; the slave itself is locked.
  termios line{};
  ASSERT_EQ(tcgetattr(pty_.Master(), &line), 0);
  EXPECT_EQ(cfgetispeed(&line), static_cast<speed_t>(B921600));
  EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B921600));
  // CSIZE is a field of several bits, so the whole field is compared and not a single flag.
  EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(line.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  EXPECT_EQ(line.c_cflag & PARENB, 0u);
  EXPECT_NE(line.c_cflag & CSTOPB, 0u);
  // These would alter binary data: with ISIG on, for example, a 0x03 byte is taken as Ctrl-C and
  // never reaches the reader.
  EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(line.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_EQ(line.c_oflag & OPOST, 0u);
  // With both at 0 a read returns at once with whatever is queued, even if that is nothing.
  EXPECT_EQ(line.c_cc[VMIN], 0);
  EXPECT_EQ(line.c_cc[VTIME], 0);
}

TEST_F(SerialPortTest, ReadTakesOnlyWhatIsQueuedAndNeverWaits) {
  SerialTransport port(kPort);
  ASSERT_TRUE(port.Open());
  uint8_t buffer[2048];
  EXPECT_EQ(port.Read(buffer, sizeof buffer), 0u);

  pty_.WriteMaster({0x02, 0x10, 0x00, 0x10, 0x03});
  // Read does not wait, so the test has to wait for the bytes to cross the terminal first.
  ASSERT_TRUE(port.WaitForInput(5000));
  ASSERT_EQ(port.Read(buffer, sizeof buffer), 5u);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 5), (std::vector<uint8_t>{0x02, 0x10, 0x00, 0x10, 0x03}));
  EXPECT_EQ(port.Read(buffer, sizeof buffer), 0u);

  pty_.WriteMaster({1, 2, 3, 4, 5});
  ASSERT_TRUE(port.WaitForInput(5000));
  // A read smaller than the queue leaves the rest for the next one: 5 bytes come out as 3 and then
  // 2.
  EXPECT_EQ(port.Read(buffer, 3), 3u);
  EXPECT_EQ(port.Read(buffer + 3, sizeof buffer - 3), 2u);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

TEST_F(SerialPortTest, OpenOnAnOpenPortKeepsItAndCloseIsIdempotent) {
  SerialTransport port(kPort);
  // Counted before the first Open, so Close can be held to giving back everything Open took.
  const size_t before = OpenDescriptorCount();
  ASSERT_TRUE(port.Open());
  const size_t descriptors = OpenDescriptorCount();
  EXPECT_GT(descriptors, before);
  EXPECT_TRUE(port.Open());
  EXPECT_EQ(OpenDescriptorCount(), descriptors);

  EXPECT_TRUE(port.Close());
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(OpenDescriptorCount(), before);
  EXPECT_TRUE(port.Close());
}

TEST_F(SerialPortTest, ASecondTransportIsShutOutUntilTheFirstCloses) {
  SerialTransport first(kPort);
  SerialTransport second(kPort);
  ASSERT_TRUE(first.Open());
  EXPECT_FALSE(second.Open());
  EXPECT_FALSE(second.IsOpen());
  first.Close();
  EXPECT_TRUE(second.Open());
  // The roles are swapped now: the lock follows whoever holds the port, not who opened it first.
  EXPECT_FALSE(first.Open());
}

TEST_F(SerialPortTest, OtherProgramsCannotOpenTheDeviceWhileItIsHeld) {
  if (geteuid() == 0) GTEST_SKIP() << "root passes a tty's exclusive flag; the unprivileged run checks it";
  SerialTransport port(kPort);
  ASSERT_TRUE(port.Open());
  errno = 0;
  const int other = open(pty_.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // Saved at once, because the close below may overwrite errno.
  const int open_error = errno;
  if (other >= 0) close(other);
  EXPECT_LT(other, 0);
  EXPECT_EQ(open_error, EBUSY);

  port.Close();
  // Success here shows that the EBUSY came from the transport's hold and not from the path.
  const int after_close = open(pty_.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(after_close, 0);
  if (after_close >= 0) close(after_close);
}

TEST_F(SerialPortTest, AClosedPortReadsWritesAndWaitsForNothing) {
  SerialTransport port(kPort);
  // A byte is on its way, so reading 0 is due to the closed port and not to a lack of data.
  pty_.WriteMaster({0x55});
  ScaledClock clock(100);
  ClockOverride use(clock);
  uint8_t byte = 0;
  EXPECT_EQ(port.Read(&byte, 1), 0u);
  EXPECT_EQ(port.Write(&byte, 1), 0);
  const uint32_t start = clock.NowMs();
  EXPECT_FALSE(port.WaitForInput(20000));
  // Half the time asked for, which at scale 100 is 100 real milliseconds; a wait that ran its full
  // course would fail this.
  EXPECT_LT(ElapsedMs(start, clock.NowMs()), 10000u);
}

TEST_F(SerialPortTest, APortThatIsNoUsableTtyFailsAndLeavesNothingOpen) {
  // This one can be opened and is only then found to be no tty, so Open has a descriptor to give
  // back on failure.
  com_dir_.Link(8, "/dev/null");
  com_dir_.Link(9, com_dir_.Path() + "/nowhere");
  com_dir_.Link(10, com_dir_.Path());
  const struct {
    const char* name;
    uint32_t port;
  } cases[] = {{"port 0 has no device", 0},  {"not a tty", 8},         {"dangling link", 9},
               {"a directory", 10},          {"no link at all", 11}};
  for (const auto& c : cases) {
    SerialTransport port(c.port);
    // Taken after the constructor, so the comparison covers Open alone.
    const size_t descriptors = OpenDescriptorCount();
    EXPECT_FALSE(port.Open()) << c.name;
    EXPECT_FALSE(port.IsOpen()) << c.name;
    EXPECT_EQ(OpenDescriptorCount(), descriptors) << c.name;
  }
}

TEST_F(SerialPortTest, ALargeWriteArrivesWhole) {
  SerialTransport port(kPort);
  ASSERT_TRUE(port.Open());
  std::vector<uint8_t> sent(100 * 1024);
  // The i / 251 term keeps the pattern from repeating every 256 bytes: index 0 gives 0 and index
  // 256 gives 1, so a lost or doubled block shows.
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i * 7 + i / 251);

  std::vector<uint8_t> received;
  // The terminal buffers far less than 100 KiB, so something has to drain the master while Write
  // runs.
  std::thread reader([&] { received = pty_.ReadMaster(sent.size(), 20s); });
  EXPECT_EQ(port.Write(sent.data(), sent.size()), static_cast<long>(sent.size()));
  reader.join();
  EXPECT_TRUE(received == sent) << "received " << received.size() << " of " << sent.size() << " bytes";
}

TEST_F(SerialPortTest, WaitForInputReturnsWhenBytesArrive) {
  SerialTransport port(kPort);
  ASSERT_TRUE(port.Open());
  const auto start = Steady::now();
  std::thread writer([&] {
    // Gives the main thread time to be inside the wait before the byte comes.
    std::this_thread::sleep_for(20ms);
    pty_.WriteMaster({0xAA});
  });
  const bool arrived = port.WaitForInput(10000);
  const auto waited = Steady::now() - start;
  writer.join();
  EXPECT_TRUE(arrived);
  // Well under the 10 s limit, so the byte ended the wait and not the timeout.
  EXPECT_LT(waited, 5s);
  // The wait took the byte with it; Read hands it over, then finds nothing.
  uint8_t buffer[16] = {};
  EXPECT_EQ(port.Read(buffer, sizeof buffer), 1u);
  EXPECT_EQ(buffer[0], 0xAA);
  EXPECT_EQ(port.Read(buffer, sizeof buffer), 0u);

  // The read timer the wait set belongs to the tty: Close puts it back.
  termios line{};
  ASSERT_EQ(tcgetattr(pty_.Master(), &line), 0);
  EXPECT_NE(line.c_cc[VTIME], 0);
  port.Close();
  ASSERT_EQ(tcgetattr(pty_.Master(), &line), 0);
  EXPECT_EQ(line.c_cc[VTIME], 0);
}

// Scale 100: a wait of 20,000 ticks lasts 200 real milliseconds.
TEST_F(SerialPortTest, WaitForInputGivesUpAfterItsTime) {
  SerialTransport port(kPort);
  ASSERT_TRUE(port.Open());
  ScaledClock clock(100);
  ClockOverride use(clock);
  const uint32_t start = clock.NowMs();
  EXPECT_FALSE(port.WaitForInput(20000));
  const uint32_t waited = ElapsedMs(start, clock.NowMs());
  // Leaves 1,000 ticks of slack, 10 real milliseconds; the upper bound is wide, 2 real seconds,
  // for a busy machine.
  EXPECT_GE(waited, 19000u);
  EXPECT_LT(waited, 200000u);
}

TEST_F(SerialPortTest, AfterTheOtherEndWentAwayThePortCountsAsClosed) {
  SerialTransport port(kPort);
  ASSERT_TRUE(port.Open());
  pty_.CloseMaster();
  testing::ManualClock clock(1000);
  ClockOverride use(clock);

  // The hang-up ends the wait at once and for good: the link layer then
  // fails every exchange without waiting out its silence time.
  EXPECT_FALSE(port.WaitForInput(20000));
  EXPECT_FALSE(port.IsOpen());
  // The clock has not moved, so the wait ended without spending any of its 20,000 ticks.
  EXPECT_EQ(clock.NowMs(), 1000u);
  EXPECT_FALSE(port.WaitForInput(20000));

  uint8_t bytes[4] = {1, 2, 3, 4};
  EXPECT_EQ(port.Read(bytes, sizeof bytes), 0u);
  // After a hang-up Write answers the full count, whereas a port that was never opened answers 0.
  // The count is therefore no proof of delivery; IsOpen tells.
  EXPECT_EQ(port.Write(bytes, sizeof bytes), 4);
  EXPECT_TRUE(port.Close());
}

}  // namespace
}  // namespace tarvik
