// The registry's files on POSIX: hive folders from the XDG and machine
// variables, whole-file reads, and atomic replacement through rename.
#include "platform/registry_files.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>

namespace tarvik::platform {
namespace {

bool WriteAll(int fd, const std::string& contents) {
  size_t done = 0;
  while (done < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string HomeFolder() {
  const char* home = ::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return found->pw_dir;
  return {};
}

std::string HiveFolder(Hive hive) {
  if (hive == Hive::kLocalMachine) {
    const char* dir = ::getenv("KORVANE_MACHINE_CONFIG_DIR");
    return dir != nullptr && dir[0] != '\0' ? dir : "/etc";
  }
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the base
  // directory convention says.
  const char* config = ::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return config;
  const std::string home = HomeFolder();
  return home.empty() ? std::string() : home + "/.config";
}

bool ReadWholeFile(const std::string& path, std::string& contents) {
  // Without O_NONBLOCK a FIFO of that name would block the open until
  // someone writes to it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0 &&
            static_cast<uint64_t>(info.st_size) <= kMaxKeyFileBytes;
  std::string read;
  if (ok) {
    // One byte more than the limit tells a file that grew past it.
    read.resize(kMaxKeyFileBytes + 1);
    size_t done = 0;
    while (done < read.size()) {
      const ssize_t n = ::read(fd, read.data() + done, read.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    read.resize(done);
    if (done > kMaxKeyFileBytes) ok = false;
  }
  ::close(fd);
  if (ok) contents = std::move(read);
  return ok;
}

bool MakeParentFolders(const std::string& path) {
  std::error_code error;
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::filesystem::create_directories(parent, error);
  return !error && std::filesystem::is_directory(parent, error);
}

bool ReplaceFileAtomically(const std::string& path, const std::string& contents) {
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return false;
  struct stat existing;
  const mode_t mode = ::stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0644;
  const bool written = ::fchmod(fd, mode) == 0 && WriteAll(fd, contents) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace tarvik::platform
