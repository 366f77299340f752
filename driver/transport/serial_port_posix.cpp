// The serial-port LinkTransport on a POSIX tty: raw termios at 921,600 baud,
// an exclusive open, reads of only what is queued, writes that finish the
// whole buffer, and a wait that takes the bytes it waited for, each with as
// few system calls as the tty allows. The only file of the transport that
// talks to the OS.
#include "driver/transport/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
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

// What a poll of the tty found. A tty reports itself readable only while
// bytes are queued, except a hung-up one, which says so for ever together
// with the hang-up: only then are the queued bytes counted.
enum class Seen { kNothing, kInput, kGone };

Seen Classify(int fd, int ready, short revents) {
  if (ready <= 0) return Seen::kNothing;
  const bool gone = (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  if (!gone) return (revents & POLLIN) != 0 ? Seen::kInput : Seen::kNothing;
  return BytesWaiting(fd) > 0 ? Seen::kInput : Seen::kGone;
}

// A second descriptor of the tty `fd` holds, opened through the process's
// own descriptor table (not the path again, which may name something else by
// now) and without O_NONBLOCK, so that its reads obey the tty's read timer.
// Opened before TIOCEXCL, which would shut it out; -1 when none can be had.
int OpenWaiter(int fd) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const int waiter = ::open(self.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (waiter < 0) return -1;
  struct stat held{}, opened{};
  if (::fstat(fd, &held) != 0 || ::fstat(waiter, &opened) != 0 || held.st_rdev != opened.st_rdev ||
      !S_ISCHR(opened.st_mode)) {
    ::close(waiter);
    return -1;
  }
  return waiter;
}

bool SetReadTimer(int fd, uint8_t tenths) {
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) return false;
  settings.c_cc[VTIME] = tenths;
  return ::tcsetattr(fd, TCSANOW, &settings) == 0;
}

// Waits shorter than this are left to poll: the read timer counts in tenths
// of a second.
constexpr int kTimedWaitMinMs = 100;

// The read timer for a wait of `ms` (at least kTimedWaitMinMs): whole tenths
// up to 25.5 s, the rest waited out by the next round. A wait of a second or
// more keeps the timer as it is when that is within a tenth of the wait, so
// waits of one time-out that differ by a millisecond cost no tcsetattr.
uint8_t ReadTimerFor(int ms, uint8_t current) {
  if (ms >= 1000 && current > 0 && std::abs(current * 100 - ms) < 100) return current;
  return static_cast<uint8_t>(std::min(ms / 100, 255));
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
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  if (!ConfigureLine(fd)) {
    ::close(fd);
    return false;
  }
  // CLOCAL is set before the blocking descriptor opens, so that open does
  // not wait for a carrier. Without one the waits poll.
  const int waiter = OpenWaiter(fd);
  if (::ioctl(fd, TIOCEXCL) != 0) {
    if (waiter >= 0) ::close(waiter);
    ::close(fd);
    return false;
  }
  handle_ = fd;
  waiter_ = waiter;
  open_ = true;
  return true;
}

size_t SerialTransport::Read(uint8_t* buffer, size_t n) {
  if (!open_ || handle_ < 0) return 0;
  // What the last wait took comes first, as the kernel's queue would have
  // given it.
  if (waited_size_ > 0) {
    const size_t count = std::min(n, waited_size_);
    std::memcpy(buffer, waited_ + waited_from_, count);
    waited_from_ += count;
    waited_size_ -= count;
    return count;
  }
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
  // The read timer and the exclusive flag belong to the tty, not to this
  // descriptor: the next opener gets the line as Open found it, and without
  // clearing the flag nobody but root could open the port again.
  if (vtime_ != 0) SetReadTimer(fd, 0);
  ::ioctl(fd, TIOCNXCL);
  if (waiter_ >= 0) ::close(waiter_);
  ::close(fd);
  handle_ = -1;
  waiter_ = -1;
  vtime_ = 0;
  waited_from_ = 0;
  waited_size_ = 0;
  open_ = false;
  hung_up_ = false;
  input_seen_ = false;
  return true;
}

bool SerialTransport::IsOpen() const { return open_ && !hung_up_; }

bool SerialTransport::WaitForInput(uint32_t ms) {
  if (!IsOpen()) return false;
  if (waited_size_ > 0) return true;
  const int fd = static_cast<int>(handle_);
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(ActiveClock().RealMs(ms));
  const auto settle = [this](Seen seen) {
    if (seen == Seen::kInput) input_seen_ = true;
    // The other end went away (the adapter was unplugged, the simulator
    // stopped) and a tty never comes back from that: the port counts as
    // closed from now on, so every exchange fails at once instead of
    // waiting out its silence time.
    if (seen == Seen::kGone) hung_up_ = true;
    return seen == Seen::kInput;
  };
  for (;;) {
    const int left = RemainingMs(deadline);
    if (left >= kTimedWaitMinMs && waiter_ >= 0) {
      // One read on the blocking descriptor waits at most the timer and
      // returns as soon as bytes are queued, with them.
      const uint8_t tenths = ReadTimerFor(left, vtime_);
      if (tenths != vtime_) {
        if (!SetReadTimer(fd, tenths)) {
          DropWaiter();
          continue;
        }
        vtime_ = tenths;
      }
      const auto started = SteadyClock::now();
      const ssize_t got = ::read(waiter_, waited_, kWaitedCapacity);
      if (got > 0) {
        waited_from_ = 0;
        waited_size_ = static_cast<size_t>(got);
        // A full buffer may have left bytes in the queue for the next read.
        input_seen_ = waited_size_ == kWaitedCapacity;
        return true;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno == EIO) return settle(Seen::kGone);
      if (got < 0) {
        DropWaiter();
        continue;
      }
      // Nothing within the timer, or a hung-up tty, which reads as end of
      // file at once: a poll that does not wait tells them apart.
      pollfd probe{fd, POLLIN, 0};
      const int ready = ::poll(&probe, 1, 0);
      if (const Seen seen = Classify(fd, ready, probe.revents); seen != Seen::kNothing) return settle(seen);
      // A read that came back long before its timer does not wait as it
      // should on this tty.
      if (SteadyClock::now() - started < std::chrono::milliseconds(tenths * 50)) DropWaiter();
      continue;
    }
    pollfd input{fd, POLLIN, 0};
    const int ready = ::poll(&input, 1, left);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return false;
    if (const Seen seen = Classify(fd, ready, input.revents); seen != Seen::kNothing) return settle(seen);
    if (ready > 0) continue;
    // Some other failure of poll: sleep out the time so the caller's
    // receive loop cannot spin.
    std::this_thread::sleep_until(deadline);
    return false;
  }
}

void SerialTransport::DropWaiter() {
  if (waiter_ >= 0) ::close(waiter_);
  waiter_ = -1;
}

}  // namespace tarvik
