// The ownership and permission walk from a resolved file up to the root.
#include "tools/probe/path_trust.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace tarvik::probe {
namespace {

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Why `path` (the file itself when `is_file`) may not be trusted; empty
// when it may.
std::string Judge(const std::string& path, bool is_file) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return path + " cannot be examined";
  if (info.st_uid != ::geteuid() && info.st_uid != 0) {
    return path + " belongs to another user (uid " + std::to_string(info.st_uid) + ")";
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    // Others may add entries to a sticky folder of root's, but never
    // replace or remove those of another user.
    const bool shared_sticky = !is_file && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) && info.st_uid == 0;
    if (!shared_sticky) return path + " may be written by others (mode " + ModeText(info.st_mode) + ")";
  }
  return {};
}

}  // namespace

std::string UntrustedReason(const std::string& path, std::string& resolved) {
  resolved.clear();
  if (path.empty() || path[0] != '/') return path + " is not an absolute path";
  char real[PATH_MAX];
  if (::realpath(path.c_str(), real) == nullptr) return path + " does not exist";
  const std::string file = real;
  if (std::string why = Judge(file, true); !why.empty()) return why;
  for (std::string folder = file; folder.size() > 1;) {
    const size_t slash = folder.rfind('/');
    folder = slash == 0 ? "/" : folder.substr(0, slash);
    if (std::string why = Judge(folder, false); !why.empty()) return why;
  }
  resolved = file;
  return {};
}

}  // namespace tarvik::probe
