// Pseudo-terminal and COM-folder helpers for the serial transport tests.
// Set-up failures throw, which GoogleTest reports as a failed test.
#include "tests/driver/transport/pty_port.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace tarvik::testing {
namespace {

// Builds the two halves of a fake serial port: a pseudo-terminal whose master the test drives, and
// a folder of COM links through which a transport finds the slave. Bytes pass through WriteMaster
// and ReadMaster once the slave path has been linked. Fail reads errno, so it has to follow the
// failing call before anything else changes it.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

PseudoTerminal::PseudoTerminal() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) Fail("posix_openpt");
  // The slave cannot be opened until it has been granted and unlocked.
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) Fail("grantpt/unlockpt");
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0) Fail("ptsname_r");
  slave_path_ = name;
}

PseudoTerminal::~PseudoTerminal() { CloseMaster(); }

void PseudoTerminal::WriteMaster(const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno != EINTR) Fail("write to pty master");
    // A write may take only part of the bytes; an interrupted one leaves `done` alone and is
    // retried.
    if (wrote > 0) done += static_cast<size_t>(wrote);
  }
}

std::vector<uint8_t> PseudoTerminal::ReadMaster(size_t n, std::chrono::milliseconds limit) {
  using Steady = std::chrono::steady_clock;
  const auto deadline = Steady::now() + limit;
  std::vector<uint8_t> got;
  uint8_t chunk[4096];
  while (got.size() < n && Steady::now() < deadline) {
    // Rounded up, since a remainder of 0.4 ms cut to 0 would make poll spin.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now());
    pollfd input{master_, POLLIN, 0};
    if (::poll(&input, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t count = ::read(master_, chunk, std::min(sizeof chunk, n - got.size()));
    if (count > 0) {
      got.insert(got.end(), chunk, chunk + count);
    } else if (errno != EINTR) {
      break;  // the slave side closed
    }
  }
  return got;
}

void PseudoTerminal::CloseMaster() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

ComDirectory::ComDirectory() {
  // Copied before setenv replaces the value; an empty optional means the variable was unset.
  if (const char* previous = std::getenv("TARVIK_COM_DIR")) previous_ = previous;
  ::setenv("TARVIK_COM_DIR", Path().c_str(), 1);
}

ComDirectory::~ComDirectory() {
  if (previous_) {
    ::setenv("TARVIK_COM_DIR", previous_->c_str(), 1);
  } else {
    ::unsetenv("TARVIK_COM_DIR");
  }
}

void ComDirectory::Link(uint32_t port_number, const std::string& target) {
  const std::string link = Path() + "/COM" + std::to_string(port_number);
  if (::symlink(target.c_str(), link.c_str()) != 0) Fail("symlink " + link);
}

size_t OpenDescriptorCount() {
  size_t count = 0;
  // The iterator's own descriptor is counted too, so only differences between two counts mean
  // anything.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

}  // namespace tarvik::testing
