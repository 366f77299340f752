// The registry's files on POSIX: hive folders from the XDG and machine
// variables, whole-file reads, and atomic replacement through rename.
#include "platform/registry_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/data_file.h"
#include "platform/home_folder.h"
#include "platform/write_all.h"

namespace tarvik::platform {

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
  // One byte more than the limit tells a file that is larger.
  std::vector<uint8_t> bytes;
  if (ReadDataFile(path, kMaxKeyFileBytes + 1, bytes) != DataFileRead::kRead || bytes.size() > kMaxKeyFileBytes)
    return false;
  contents.assign(bytes.begin(), bytes.end());
  return true;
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
  const bool written = ::fchmod(fd, mode) == 0 && WriteAll(fd, contents.data(), contents.size()) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace tarvik::platform
