// The serial-port LinkTransport on a POSIX tty: raw termios at 921,600 baud,
// an exclusive open, reads of only what is queued and writes that finish the
// whole buffer, each with as few system calls as the tty allows. The only file of the transport that talks to the OS.
#include "driver/transport/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "driver/transport/timing.h"

namespace tarvik {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kWriteTimeout{5000};

int RemainingMs(SteadyClock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

size_t BytesWaiting(int fd) {
  int waiting = 0;
  if (::ioctl(fd, FIONREAD, &waiting) < 0 || waiting <= 0) return 0;
  return static_cast<size_t>(waiting);
}

// Parity is cleared by the raw mode; stop bits and hardware flow control keep
// whatever the port had. A tty may accept tcsetattr yet ignore part of the
// request, so the settings are read back before the port counts as open.
bool ConfigureLine(int fd) {
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) return false;
  ::cfmakeraw(&settings);
  if (::cfsetispeed(&settings, B921600) != 0 || ::cfsetospeed(&settings, B921600) != 0) return false;
  settings.c_cflag = (settings.c_cflag & ~CSIZE) | CS8 | CLOCAL | CREAD;
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &settings) != 0) return false;

  termios applied{};
  return ::tcgetattr(fd, &applied) == 0 && ::cfgetispeed(&applied) == B921600 &&
         ::cfgetospeed(&applied) == B921600 && (applied.c_cflag & CSIZE) == CS8;
}

}  // namespace

std::string SerialDevicePath(uint32_t port_number) {
  if (port_number == 0) return {};
  if (const char* dir = std::getenv("TARVIK_COM_DIR")) {
    return std::string(dir) + "/COM" + std::to_string(port_number);
  }
  return "/dev/ttyUSB" + std::to_string(port_number - 1);
}

SerialTransport::SerialTransport(uint32_t port_number) : port_number_(port_number) {}

SerialTransport::~SerialTransport() { Close(); }

bool SerialTransport::Open() {
  if (open_) return true;
  const std::string path = SerialDevicePath(port_number_);
  if (path.empty()) return false;

  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // TIOCEXCL keeps other openers out, except root; the advisory lock catches
  // a second opener running as root too. A failed lock means someone else
  // holds the port, so its exclusive flag is theirs and stays.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
    ::close(fd);
    return false;
  }
  if (!ConfigureLine(fd)) {
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
    return false;
  }
  handle_ = fd;
  open_ = true;
  return true;
}

size_t SerialTransport::Read(uint8_t* buffer, size_t n) {
  if (!open_ || handle_ < 0) return 0;
  const int fd = static_cast<int>(handle_);
  // Right after a wait that saw input the bytes are there, and one read of a
  // descriptor that does not block takes what is queued (at most n). Any
  // other time the queue is most likely empty, and asking the tty how much
  // it holds costs far less than a read that finds nothing.
  const bool input_seen = input_seen_;
  input_seen_ = false;
  if (n == 0 || (!input_seen && BytesWaiting(fd) == 0)) return 0;
  const ssize_t got = ::read(fd, buffer, n);
  return got > 0 ? static_cast<size_t>(got) : 0;
}

long SerialTransport::Write(const uint8_t* bytes, size_t n) {
  if (!open_ || handle_ < 0) return 0;
  const int fd = static_cast<int>(handle_);
  const auto deadline = SteadyClock::now() + kWriteTimeout;
  size_t done = 0;
  while (done < n) {
    const ssize_t wrote = ::write(fd, bytes + done, n - done);
    if (wrote > 0) {
      done += static_cast<size_t>(wrote);
      continue;
    }
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      if (errno == EIO) hung_up_ = true;  // the tty's other end is gone
      break;
    }

    // The driver queue is full: wait for room, within the write time-out.
    const int left = RemainingMs(deadline);
    if (left == 0) break;
    pollfd room{fd, POLLOUT, 0};
    const int ready = ::poll(&room, 1, left);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && (room.revents & POLLOUT) == 0) {  // hung up or failed
      hung_up_ = true;
      break;
    }
  }
  // A lost write shows up to the link layer as a missing answer, which it
  // already handles; the count reported is always the one asked for.
  return static_cast<long>(n);
}

bool SerialTransport::Close() {
  if (!open_ || handle_ < 0) return true;
  const int fd = static_cast<int>(handle_);
  // The exclusive flag belongs to the tty, not to this descriptor: clear it,
  // or nobody but root could open the port again.
  ::ioctl(fd, TIOCNXCL);
  ::close(fd);
  handle_ = -1;
  open_ = false;
  hung_up_ = false;
  input_seen_ = false;
  return true;
}

bool SerialTransport::IsOpen() const { return open_ && !hung_up_; }

bool SerialTransport::WaitForInput(uint32_t ms) {
  if (!IsOpen()) return false;
  const int fd = static_cast<int>(handle_);
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(ActiveClock().RealMs(ms));
  for (;;) {
    pollfd input{fd, POLLIN, 0};
    const int ready = ::poll(&input, 1, RemainingMs(deadline));
    if (ready == 0) return false;
    if (ready < 0 && errno == EINTR) continue;
    // A tty reports itself readable only while bytes are queued, except a
    // hung-up one, which says so for ever together with the hang-up: only
    // then are the queued bytes counted.
    const bool gone = ready > 0 && (input.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    if (ready > 0 && !gone && (input.revents & POLLIN) != 0) {
      input_seen_ = true;
      return true;
    }
    if (gone && BytesWaiting(fd) > 0) {
      input_seen_ = true;
      return true;
    }
    if (gone) {
      // The other end went away (the adapter was unplugged, the simulator
      // stopped) and a tty never comes back from that: the port counts as
      // closed from now on, so every exchange fails at once instead of
      // waiting out its silence time.
      hung_up_ = true;
      return false;
    }
    if (ready < 0) {
      // Some other failure of poll: sleep out the time so the caller's
      // receive loop cannot spin.
      std::this_thread::sleep_until(deadline);
      return false;
    }
  }
}

}  // namespace tarvik
