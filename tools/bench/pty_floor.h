// The floor under the round-trip figures: what the system calls alone cost
// the calling thread for one exchange over a pseudo-terminal, with nothing
// of the library in between. A thread echoes every piece back on the
// master side; the caller writes a 7-byte frame on the slave side and reads
// it back with a read that waits (a blocking descriptor with the tty's read
// timer set): the least any exchange with a VCI behind a tty needs (one
// write, one read that waits).
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

#include "tools/bench/bench_support.h"

namespace tarvik::bench {

// Microseconds of the calling thread's CPU per bare exchange; a negative
// value when no pseudo-terminal could be set up.
inline double BarePtyExchangeMicros(unsigned exchanges) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    if (master >= 0) ::close(master);
    return -1;
  }
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  termios raw{};
  if (slave < 0 || ::tcgetattr(slave, &raw) != 0) {
    if (slave >= 0) ::close(slave);
    ::close(master);
    return -1;
  }
  ::cfmakeraw(&raw);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 50;
  ::tcsetattr(slave, TCSANOW, &raw);
  std::thread echo([master] {
    unsigned char piece[256];
    for (;;) {
      const ssize_t got = ::read(master, piece, sizeof piece);
      if (got <= 0 || piece[0] == 0xFF) return;
      if (::write(master, piece, static_cast<size_t>(got)) != got) return;
    }
  });
  const unsigned char frame[7] = {0x02, 0x10, 0x02, 0x00, 0x00, 0x12, 0x03};
  unsigned char answer[2048];
  const double cpu_start = ThreadCpuMs();
  bool ok = true;
  for (unsigned i = 0; i < exchanges && ok; ++i) {
    ok = ::write(slave, frame, sizeof frame) == static_cast<ssize_t>(sizeof frame);
    size_t back = 0;
    while (ok && back < sizeof frame) {
      const ssize_t got = ::read(slave, answer, sizeof answer);
      ok = got > 0;
      if (ok) back += static_cast<size_t>(got);
    }
  }
  const double cpu_ms = ThreadCpuMs() - cpu_start;
  const unsigned char stop = 0xFF;
  (void)!::write(slave, &stop, 1);
  echo.join();
  ::close(slave);
  ::close(master);
  return ok ? cpu_ms * 1000.0 / exchanges : -1;
}

}  // namespace tarvik::bench
