// A pseudo-terminal standing in for the VCI's serial port. The test keeps the
// master side; a temporary folder named by TARVIK_COM_DIR holds COM<n>
// symlinks, so a SerialTransport opens the slave as it would a real port.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace tarvik::testing {

class PseudoTerminal {
 public:
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  int Master() const { return master_; }
  const std::string& SlavePath() const { return slave_path_; }

  void WriteMaster(const std::vector<uint8_t>& bytes);
  // Reads from the master until `n` bytes came or `limit` passed.
  std::vector<uint8_t> ReadMaster(size_t n, std::chrono::milliseconds limit);
  // The VCI goes away: the slave sees a hang-up.
  void CloseMaster();

 private:
  int master_ = -1;
  std::string slave_path_;
};

// A mktemp folder made the value of TARVIK_COM_DIR for the life of the
// object; the variable's previous value comes back afterwards.
class ComDirectory {
 public:
  ComDirectory();
  ~ComDirectory();
  ComDirectory(const ComDirectory&) = delete;
  ComDirectory& operator=(const ComDirectory&) = delete;

  const std::string& Path() const { return dir_.path(); }
  // Makes COM<port_number> a symlink to `target`.
  void Link(uint32_t port_number, const std::string& target);

 private:
  ScratchDir dir_;
  std::optional<std::string> previous_;
};

// Descriptors this process has open; a failed Open must not change it.
size_t OpenDescriptorCount();

}  // namespace tarvik::testing
