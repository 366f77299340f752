// Folder creation and removal on POSIX, and path and URL encodings.
#include "updater/file_tree.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tarvik::updater {

bool ForceFolders(const std::string& path) {
  if (path.empty()) return true;
  // The search starts at index 1 so that the leading slash of an absolute path makes no empty
  // level. For "/a/b" the levels are "/a" and then "/a/b": once no slash is left, `at` is npos and
  // substr returns the whole path.
  for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    const std::string level = path.substr(0, at);
    if (!level.empty()) {
      struct stat info;
      if (::stat(level.c_str(), &info) != 0) {
        // EEXIST is accepted because another process may create the level between the stat and the
        // mkdir.
        if (::mkdir(level.c_str(), 0755) != 0 && errno != EEXIST) return false;
      } else if (!S_ISDIR(info.st_mode)) {
        return false;
      }
    }
    if (at == std::string::npos) return true;
  }
}

bool RemoveTree(const std::string& folder) {
  const std::string base = folder.empty() || folder.back() != '/' ? folder + "/" : folder;
  DIR* dir = ::opendir(base.c_str());
  if (dir == nullptr) return true;
  bool ok = true;
  while (struct dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = base + name;
    struct stat info;
    // lstat describes a link itself, so an entry that links to a folder goes to unlink and the
    // contents of its target stay.
    if (::lstat(path.c_str(), &info) != 0) {
      ok = false;
      break;
    }
    if (S_ISDIR(info.st_mode) ? !RemoveTree(path) : ::unlink(path.c_str()) != 0) {
      ok = false;
      break;
    }
  }
  ::closedir(dir);
  if (!ok) return false;
  ::rmdir(base.c_str());
  return true;
}

std::string LocalRelative(const std::string& relative) {
  std::string local = relative;
  for (char& c : local) {
    if (c == '\\') c = '/';
  }
  return local;
}

bool IsContainedRelative(const std::string& relative) {
  const std::string local = LocalRelative(relative);
  if (local.empty() || local.front() == '/') return false;
  size_t start = 0;
  // With `<=` a path that ends in a slash gets one more round: for "a/" the second start is 2, the
  // size, so the part is empty and the path is refused. For "a" the start moves to 2, past the
  // size of 1, and the loop ends.
  while (start <= local.size()) {
    size_t end = local.find('/', start);
    if (end == std::string::npos) end = local.size();
    const std::string part = local.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string EncodeUrlPath(const std::string& relative) {
  std::string url;
  url.reserve(relative.size());
  for (unsigned char c : relative) {
    if (c == '\\') {
      url += '/';
    } else if (c < 32 || c > 127 || c == ' ' || c == '#' || c == '%' || c == '*' || c == '+' || c == '<' ||
               c == '>') {
      // The percent sign, two digits and the terminating null fill the four bytes exactly; two
      // digits are enough because `c` is unsigned and at most 255. A space becomes "%20".
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      url += hex;
    } else {
      url += static_cast<char>(c);
    }
  }
  return url;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

}  // namespace tarvik::updater
