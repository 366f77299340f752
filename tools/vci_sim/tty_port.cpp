// Opening and configuring the simulator's tty (POSIX pseudo-terminals and
// termios).

#include "tools/vci_sim/tty_port.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <stdlib.h>
#include <termios.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tarvik::vcisim {
namespace {

// Reads errno, so it must be called straight after the failed call, before anything else can
// change it.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

void MakeRaw(int fd, const std::string& name, bool set_speed) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) Fail("cannot read the settings of " + name);
  ::cfmakeraw(&tio);
  // CLOCAL ignores the modem control lines and CREAD turns the receiver on.
  tio.c_cflag |= CLOCAL | CREAD;
  // A blocking read returns as soon as one byte is there, with no timer.
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (set_speed && (::cfsetispeed(&tio, B921600) != 0 || ::cfsetospeed(&tio, B921600) != 0)) {
    Fail("cannot set 921600 baud on " + name);
  }
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) Fail("cannot configure " + name);
}

// Adds the flag to those already set, so the descriptor's other status flags survive.
void MakeNonBlocking(int fd, const std::string& name) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) Fail("cannot make " + name + " non-blocking");
}

}  // namespace

// A device is opened, set to raw at 921600 baud and kept without a slave_keeper_, which is how the
// other methods tell it from a pseudo-terminal. O_NOCTTY keeps either kind of tty from becoming
// the controlling terminal of the process.
TtyPort::TtyPort(const std::string& device) {
  if (!device.empty()) {
    fd_ = UniqueFd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd_.get() < 0) Fail("cannot open " + device);
    MakeRaw(fd_.get(), device, true);
    path_ = device;
    return;
  }
  fd_ = UniqueFd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (fd_.get() < 0) Fail("cannot open a pseudo-terminal");
  // The slave can be opened only after both calls, so they must come before its name is used
  // below.
  if (::grantpt(fd_.get()) != 0 || ::unlockpt(fd_.get()) != 0) Fail("cannot unlock the pseudo-terminal");
  char name[128];
  if (::ptsname_r(fd_.get(), name, sizeof name) != 0) Fail("cannot name the pseudo-terminal");
  path_ = name;
  slave_keeper_ = UniqueFd(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (slave_keeper_.get() < 0) Fail("cannot open " + path_);
  // Both sides at once, before anyone else can open the slave and see echo.
  MakeRaw(slave_keeper_.get(), path_, false);
  MakeRaw(fd_.get(), "the pseudo-terminal master", false);
  // posix_openpt was not given O_NONBLOCK, so the flag is added here, while a device gets it at
  // open.
  MakeNonBlocking(fd_.get(), "the pseudo-terminal master");
}

void TtyPort::ClearExclusive() {
  if (slave_keeper_.get() < 0) return;
  // Fails only for a descriptor that is gone; nothing to do then.
  [[maybe_unused]] const int cleared = ::ioctl(slave_keeper_.get(), TIOCNXCL);
}

bool TtyPort::LockedByAClient() const {
  struct stat info;
  if (slave_keeper_.get() < 0 || ::fstat(slave_keeper_.get(), &info) != 0) return false;
  // The kernel's list of advisory locks names each file as
  // "major:minor:inode", the numbers of its file system in hexadecimal.
  char file[64];
  // Major and minor are padded to two hexadecimal digits and the inode is decimal, for example
  // 00:18:5, because the field is compared as text.
  std::snprintf(file, sizeof file, "%02x:%02x:%llu", ::major(info.st_dev), ::minor(info.st_dev),
                static_cast<unsigned long long>(info.st_ino));
  // If the list cannot be opened, the loop reads nothing and the answer is false.
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string field;
    bool flock = false;
    while (fields >> field) {
      // The file counts only after FLOCK on the same line, so a POSIX record lock on the slave is
      // not taken for a client.
      if (field == "FLOCK") flock = true;
      if (flock && field == file) return true;
    }
  }
  return false;
}

}  // namespace tarvik::vcisim
