// Free space by statvfs, and its text.
#include "updater/install/free_space.h"

#include <sys/statvfs.h>

#include <cstdio>

namespace tarvik::updater {

bool FreeBytes(const std::string& folder, uint64_t& free_bytes) {
  struct statvfs info;
  if (::statvfs(folder.c_str(), &info) != 0) return false;
  // f_bavail counts blocks of f_frsize bytes: 1000 blocks of 4096 give 4096000. The cast comes
  // first so that the product is computed in 64 bits.
  free_bytes = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
  return true;
}

std::string MiBText(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

}  // namespace tarvik::updater
