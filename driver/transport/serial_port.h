// The serial-port LinkTransport: a tty in raw mode at 921,600 baud with
// 8 data bits, opened exclusively. Port n is /dev/ttyUSB<n-1>, or
// $TARVIK_COM_DIR/COM<n> when that variable is set (a symlink to any tty,
// which is how a pseudo-terminal stands in for the VCI). On Windows port n
// is \\.\COM<n>, at 921,600 baud 8N1 with overlapped I/O.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "driver/transport/link_transport.h"

namespace tarvik {

// The device path of serial port `port_number` (empty for port 0).
std::string SerialDevicePath(uint32_t port_number);

class SerialTransport final : public LinkTransport {
 public:
  explicit SerialTransport(uint32_t port_number);
  ~SerialTransport() override;

  bool Open() override;
  size_t Read(uint8_t* buffer, size_t n) override;
  long Write(const uint8_t* bytes, size_t n) override;
  bool Close() override;
  // False once the tty hung up (adapter unplugged, simulator stopped):
  // from then on the port only waits for Close.
  bool IsOpen() const override;
  bool WaitForInput(uint32_t ms) override;

  uint32_t PortNumber() const { return port_number_; }

 private:
  uint32_t port_number_;
  intptr_t handle_ = -1;  // the open device, -1 when none
  bool open_ = false;
  bool hung_up_ = false;  // the tty's other end went away; IsOpen is false
#ifdef _WIN32
  // The read, write and wait records with their events.
  struct Overlapped;
  std::unique_ptr<Overlapped> io_;
#else
  // Waits go to poll from now on.
  void DropWaiter();

  // The wait reads on a second, blocking descriptor of the same tty with a
  // termios read timer (VTIME): one call both waits and takes what came,
  // and the bytes wait here for Read. Writes stay on the non-blocking one.
  static constexpr size_t kWaitedCapacity = 2048;
  int waiter_ = -1;
  uint8_t vtime_ = 0;  // the tty's read timer as last set, in tenths of a second
  uint8_t waited_[kWaitedCapacity];
  size_t waited_from_ = 0;
  size_t waited_size_ = 0;
  bool input_seen_ = false;  // the kernel's queue may hold bytes no read took yet
#endif
};

}  // namespace tarvik
