#include "platform/log_files.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

namespace tarvik::platform {
namespace {

std::string Environment(const char* name) {
  const char* value = ::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

std::string HomeFolder() {
  std::string home = Environment("HOME");
  if (!home.empty()) return home;
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return "/tmp";
}

// Writes all of `length` bytes, resuming after interruptions and short writes.
bool WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

constexpr mode_t kFileMode = 0644;

}  // namespace

std::string LogFolder() {
  std::string folder = Environment("TARVIK_LOG_DIR");
  if (folder.empty()) {
    std::string state = Environment("XDG_STATE_HOME");
    if (state.empty() || state[0] != '/') state = HomeFolder() + "/.local/state";
    folder = state + "/Korvane/Log";
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

bool CreateFolders(const std::string& path) {
  if (path.empty()) return false;
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

uint32_t UnixTimeLow32() { return static_cast<uint32_t>(static_cast<uint64_t>(std::time(nullptr))); }

bool OutputFile::OpenEmptied(const std::string& path) {
  Close();
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
  return fd_ >= 0;
}

bool OutputFile::Write(const char* data, size_t length) { return fd_ >= 0 && WriteAll(fd_, data, length); }

void OutputFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool AppendFile::Open(const std::string& path) {
  Close();
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kFileMode);
  if (fd_ < 0) return false;
  struct stat info;
  if (::fstat(fd_, &info) != 0) {
    Close();
    return false;
  }
  size_ = info.st_size;
  return true;
}

bool AppendFile::Append(const std::string& text) {
  if (fd_ < 0) return false;
  if (WriteAll(fd_, text.data(), text.size())) {
    size_ += static_cast<int64_t>(text.size());
    return true;
  }
  (void)::ftruncate(fd_, static_cast<off_t>(size_));
  return false;
}

void AppendFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
}

bool ReplaceWhole(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, text.data(), text.size());
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

bool ReadWhole(const std::string& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Only a regular file has an end; a device such as /dev/zero has none.
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return false;
  }
  text.clear();
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return n == 0;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace tarvik::platform
