// The simulator's end of the serial line: a new pseudo-terminal whose slave
// the library opens, or an existing tty device. Both are raw and
// non-blocking on the simulator's side.
#pragma once

#include <string>

#include "tools/vci_sim/unique_fd.h"

namespace tarvik::vcisim {

class TtyPort {
 public:
  // An empty `device` makes a pseudo-terminal. Throws std::runtime_error.
  explicit TtyPort(const std::string& device);

  // The descriptor the simulator reads and writes.
  int fd() const { return fd_.get(); }
  // The tty the library opens.
  const std::string& path() const { return path_; }
  // Lifts the exclusive mode (TIOCEXCL) a client set on the pseudo-terminal's
  // slave: a real port loses it at its last close, but the slave held open
  // here never has one, so a client that crashed would keep the next one
  // (unless root) out. Nothing for a device.
  void ClearExclusive();
  // Whether some process holds an advisory lock (flock) on the
  // pseudo-terminal's slave, as the library does on the port it opened:
  // while one does, its client is still there. False for a device.
  bool LockedByAClient() const;

 private:
  UniqueFd fd_;
  // Held open so the master never reports a hang-up while the library
  // closes and reopens the slave; otherwise poll on the master would spin.
  UniqueFd slave_keeper_;
  std::string path_;
};

}  // namespace tarvik::vcisim
