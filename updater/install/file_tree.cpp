// Folder creation and removal on POSIX (removal works on folder
// descriptors, so a link is removed and never followed), atomic file
// replacement, and path and URL encodings.
#include "updater/install/file_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tarvik::updater {

bool ForceFolders(const std::string& path) {
  if (path.empty()) return true;
  // Each round cuts the path at the next slash, so parents are made before their children: "a/b"
  // gives "a" and then "a/b". Starting at index 1 skips the root slash.
  for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    const std::string level = path.substr(0, at);
    if (!level.empty()) {
      struct stat info;
      // stat follows links, so a link to a folder passes as an existing level.
      if (::stat(level.c_str(), &info) != 0) {
        if (::mkdir(level.c_str(), 0755) != 0 && errno != EEXIST) return false;
      } else if (!S_ISDIR(info.st_mode)) {
        return false;
      }
    }
    if (at == std::string::npos) return true;
  }
}

namespace {

// Removes the entry `name` of the open folder `parent`: a folder with
// everything in it, anything else (a link included) as one entry.
bool RemoveEntryAt(int parent, const char* name) {
  struct stat info;
  // An entry that has vanished in the meantime counts as removed, here and at the unlinkat below.
  if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(info.st_mode)) return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT;
  // The entry may be swapped for a link after the fstatat; O_NOFOLLOW then makes the open fail
  // instead of emptying the link's target.
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // On success the stream owns `fd`, which stays usable for the recursive calls until closedir
  // closes it. On failure the descriptor is still ours to close.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  bool ok = true;
  while (struct dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (!RemoveEntryAt(fd, entry->d_name)) {
      ok = false;
      break;
    }
  }
  ::closedir(dir);
  // The folder can go only once it is empty, so this is tried after every entry was removed. Its
  // own result is ignored, and a folder that stays behind still counts as success.
  if (ok) ::unlinkat(parent, name, AT_REMOVEDIR);
  return ok;
}

}  // namespace

bool RemoveTree(const std::string& folder) {
  // Trailing slashes are dropped first, as the last component would otherwise be empty.
  // "/opt/app/" splits into parent "/opt" and name "app", "/app" into "/" and "app", and a bare
  // "app" gets the parent ".".
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Both "" and "/" end up here without a name and are refused, so the root folder is never
  // emptied.
  if (name.empty()) return false;
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  const bool ok = RemoveEntryAt(fd, name.c_str());
  ::close(fd);
  return ok;
}

// Examines `relative` one component at a time and returns a message for the first symbolic link,
// or "" when it meets none. `root` is joined as it stands, so it must end in a slash, and it is
// not examined itself: "/app/" with "Fonts/a.ttf" looks at "/app/Fonts" and then
// "/app/Fonts/a.ttf".
std::string LinkOnPath(const std::string& root, const std::string& relative) {
  std::string path = root;
  size_t start = 0;
  while (start < relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    path += relative.substr(start, end - start);
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return "";
    if (S_ISLNK(info.st_mode)) return path + " is a symbolic link, which the update never follows (remove it)";
    // Nothing can lie below an entry that is not a folder, so the walk ends here.
    if (!S_ISDIR(info.st_mode)) return "";
    path += '/';
    start = end + 1;
  }
  return "";
}

bool WriteAll(int fd, const char* data, size_t size) {
  // write may take fewer bytes than asked, so the loop goes on with the rest. A call interrupted
  // by a signal before it wrote anything is repeated.
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    if (written == 0) {
      // A write of zero bytes sets no errno, yet callers build their message from it; repeating
      // the call could loop forever.
      errno = EIO;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

std::string WriteFileAtomically(const std::string& path, const std::string& text, unsigned mode) {
  // The new text goes to a neighbour in the same folder, so the rename stays within one file
  // system and replaces the target in one step. Readers see the old content or the new, never a
  // mixture.
  const std::string fresh = path + ".part";
  ::unlink(fresh.c_str());
  // A leftover from an interrupted run has just been unlinked; O_EXCL then insists on a newly
  // created file and fails if the name has been taken again.
  const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return "Unable to write " + path + ": " + std::strerror(errno);
  // The content must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  const bool written = WriteAll(fd, text.data(), text.size()) && ::fsync(fd) == 0;
  // Saved because close may change errno. The message below uses this value for a failed write and
  // the current errno for a failed rename.
  const int error = errno;
  ::close(fd);
  if (!written || ::rename(fresh.c_str(), path.c_str()) != 0) {
    const std::string failure = "Unable to write " + path + ": " + std::strerror(written ? errno : error);
    ::unlink(fresh.c_str());
    return failure;
  }
  const std::string folder = FolderOf(path);
  // Syncing the folder makes the rename itself last through a crash. A failure here is not
  // reported, as the new file is already in place.
  const int folder_fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd >= 0) {
    ::fsync(folder_fd);
    ::close(folder_fd);
  }
  return "";
}

std::string LocalRelative(const std::string& relative) {
  std::string local = relative;
  for (char& c : local) {
    if (c == '\\') c = '/';
  }
  return local;
}

bool HasControlCharacter(const std::string& text) {
  // Read as unsigned, the bytes of UTF-8 text above 127 are not taken for negative values below
  // 32.
  for (const unsigned char c : text) {
    if (c < 32 || c == 127) return true;
  }
  return false;
}

bool IsContainedRelative(const std::string& relative) {
  const std::string local = LocalRelative(relative);
  if (local.empty() || local.front() == '/') return false;
  size_t start = 0;
  // The bound includes the size so that a trailing slash yields a last, empty part and the path is
  // refused.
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
