// Test-side tty access and frame building for the simulator's tests.

#include "tests/tools/vci_sim/pty_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace tarvik::vcisim::testing {
namespace {

// Drives a tty from the test's end and turns byte lists into frames. Sealed() closes what
// ShortFrame() and LongFrame() begin, Write() sends it, and ReadFrame() collects the answer by
// calling Read() for a few bytes at a time, so a frame's own length field decides how much is read
// next. The wide echoes listed here mark answers with a two-byte length, low byte first, instead
// of one byte.
bool IsWideEcho(uint8_t echo) { return echo == 0x7C || echo == 0x7D || echo == 0x7F || echo == 0x80 || echo == 0xAB; }

}  // namespace

PtyPeer::PtyPeer(const std::string& path) : PtyPeer(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
  // The delegated constructor returns early on a negative fd, so errno still holds open()'s error
  // here.
  if (fd_ < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
}

PtyPeer::PtyPeer(int fd) : fd_(fd) {
  if (fd_ < 0) return;
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  // Without raw mode the tty could act on data bytes; the end byte 0x03, for example, is Ctrl-C.
  termios tio{};
  ::tcgetattr(fd_, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(fd_, TCSANOW, &tio);
}

PtyPeer::~PtyPeer() { ::close(fd_); }

void PtyPeer::Write(const Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd pfd{fd_, POLLOUT, 0};
      ::poll(&pfd, 1, kReadTimeoutMs);
    } else if (n < 0 && errno != EINTR) {
      throw std::runtime_error(std::string("write: ") + std::strerror(errno));
    }
  }
}

Bytes PtyPeer::Read(size_t n) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
  Bytes out;
  while (out.size() < n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    uint8_t buffer[4096];
    // Asking for no more than is still missing leaves later bytes in the tty for the next call.
    const size_t want = std::min(sizeof buffer, n - out.size());
    const ssize_t got = ::read(fd_, buffer, want);
    if (got > 0) out.insert(out.end(), buffer, buffer + got);
  }
  return out;
}

Bytes PtyPeer::ReadFrame() {
  Bytes frame;
  Bytes next;
  do {
    next = Read(1);
    if (next.empty()) return frame;
  } while (next[0] != 0x02);
  frame = Concat({next, Read(2)});
  if (frame.size() < 3) return frame;
  size_t length = 0;
  // A nonzero status has no length field: 02 A0 FE is followed at once by checksum and end byte.
  if (frame[2] == 0) {
    const Bytes low = Read(1);
    frame = Concat({frame, low});
    if (low.empty()) return frame;
    length = low[0];
    if (IsWideEcho(frame[1])) {
      const Bytes high = Read(1);
      frame = Concat({frame, high});
      if (high.empty()) return frame;
      length += 256u * high[0];
    }
  }
  return Concat({frame, Read(length + 2)});
}

Bytes ShortFrame(uint8_t command, const Bytes& data) {
  return Sealed({0x02, command, static_cast<uint8_t>(data.size())}, data);
}

// The length goes high byte first and leaves out the command byte, so 1028 data bytes give 02 AA
// 04 04 and then the command.
Bytes LongFrame(uint8_t command, const Bytes& data) {
  return Sealed({0x02, 0xAA, static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size() & 0xFF), command},
                data);
}

Bytes Sealed(Bytes head, const Bytes& data) {
  head.insert(head.end(), data.begin(), data.end());
  uint8_t sum = 0;
  // The sum wraps at 256: A0 + FE = 19E is kept as 9E.
  for (size_t i = 1; i < head.size(); ++i) sum = static_cast<uint8_t>(sum + head[i]);
  head.push_back(sum);
  head.push_back(0x03);
  return head;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

std::string Hex(const Bytes& bytes) {
  std::string out;
  char cell[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(cell, sizeof cell, i == 0 ? "%02X" : " %02X", bytes[i]);
    out += cell;
  }
  return out;
}

}  // namespace tarvik::vcisim::testing
