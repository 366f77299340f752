// The Windows serial port without a device behind it: the device names,
// a port that does not exist, and the calls a closed port answers at once.
#include <gtest/gtest.h>

#include <chrono>

#include "driver/transport/serial_port.h"

namespace tarvik {
namespace {

TEST(SerialPortWin32, PortNumbersNameComDevices) {
  EXPECT_EQ(SerialDevicePath(3), "\\\\.\\COM3");
  EXPECT_EQ(SerialDevicePath(12), "\\\\.\\COM12");  // above 9 only this form opens
  EXPECT_EQ(SerialDevicePath(0), "");
}

TEST(SerialPortWin32, AMissingPortStaysClosed) {
  for (const uint32_t port : {0u, 250u}) {
    SerialTransport transport(port);
    EXPECT_FALSE(transport.Open()) << port;
    EXPECT_FALSE(transport.IsOpen());
    uint8_t buffer[16];
    EXPECT_EQ(transport.Read(buffer, sizeof buffer), 0u);
    EXPECT_EQ(transport.Write(buffer, sizeof buffer), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(transport.WaitForInput(5000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(transport.Close());
    EXPECT_TRUE(transport.Close());
  }
}

}  // namespace
}  // namespace tarvik
