// The trace's files on POSIX. Every file is reached through a descriptor of
// its folder, checked first (own, private, no link), and opened with
// O_NOFOLLOW and O_NONBLOCK, then checked to be a regular file; only then
// is it emptied or written.
#include "platform/log_files.h"

#include <errno.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "platform/home_folder.h"
#include "platform/write_all.h"

namespace tarvik::platform {
namespace {

// Locates the trace's folder and creates, writes, replaces, reads and removes files in it. The
// operations that take a file's path go through FolderOf, which opens and checks the parent
// folder, then reaches the file by name relative to that descriptor, so renaming the folder after
// the check does not redirect them. The folder must therefore exist first, for instance through
// CreateFolders. OutputFile and AppendFile hold their descriptor between writes; the other
// functions close theirs before returning.
std::string Environment(const char* name) {
  const char* value = ::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

constexpr mode_t kFileMode = 0644;
constexpr mode_t kFolderMode = 0700;

// Only write access for others matters, not read access: a folder of mode 0755 passes, one of 0775
// does not.
bool OwnAndPrivate(const struct stat& info) {
  return info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A descriptor of the folder when the trace may use it, else -1.
int OpenOwnFolder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info;
  // Checks the descriptor rather than the path, so the folder examined is the very one that later
  // calls use.
  if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || !OwnAndPrivate(info)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The checked folder of `path` and the file's name in it.
class FolderOf {
 public:
  explicit FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    // A path needs a slash and a name after it: "trace.txt" and "/logs/" both leave the object
    // unusable.
    if (slash == std::string::npos || slash + 1 >= path.size()) return;
    name_ = path.substr(slash + 1);
    if (name_ == "." || name_ == "..") return;
    // For a file directly below the root, such as "/a", the part before the slash is empty and "/"
    // has to be named instead.
    fd_ = OpenOwnFolder(slash == 0 ? std::string("/") : path.substr(0, slash));
  }
  ~FolderOf() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderOf(const FolderOf&) = delete;
  FolderOf& operator=(const FolderOf&) = delete;

  bool Usable() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  const char* Name() const { return name_.c_str(); }

  // Opens the file in the folder; -1 unless it is a regular file.
  int OpenRegular(const char* name, int flags) const {
    // Callers may skip Usable() and just test for -1, but this return does not set errno; a caller
    // that goes on to read errno must check Usable() first.
    if (fd_ < 0) return -1;
    const int fd = ::openat(fd_, name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, kFileMode);
    if (fd < 0) return -1;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

 private:
  int fd_ = -1;
  std::string name_;
};

}  // namespace

std::string LogFolder() {
  std::string folder = Environment("TARVIK_LOG_DIR");
  if (folder.empty()) {
    std::string state = Environment("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME counts as unset, so the folder does not depend on the working
    // directory. With the home "/home/u" the result is "/home/u/.local/state/Korvane/Log".
    if (state.empty() || state[0] != '/') {
      const std::string home = HomeFolder();
      if (home.empty()) return {};
      state = home + "/.local/state";
    }
    folder = state + "/Korvane/Log";
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

bool CreateFolders(const std::string& path) {
  if (path.empty()) return false;
  // Starting at index 1 skips the leading slash: "/a/b" makes "/a", then "/a/b", where find gives
  // npos and substr takes the whole path.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (::mkdir(part.c_str(), kFolderMode) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  struct stat info;
  // EEXIST is also what mkdir reports for a plain file of that name, so the last part is checked
  // to be a folder.
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

uint32_t UnixTimeLow32() { return static_cast<uint32_t>(static_cast<uint64_t>(std::time(nullptr))); }

uint32_t ProcessId() { return static_cast<uint32_t>(::getpid()); }

FileClaim CreateNewFile(const std::string& path) {
  const FolderOf folder(path);
  if (!folder.Usable()) return FileClaim::kFailed;
  // O_EXCL makes the test and the creation one step: of two processes that try the same name, one
  // gets kClaimed and the other kTaken.
  const int fd = folder.OpenRegular(folder.Name(), O_WRONLY | O_CREAT | O_EXCL);
  if (fd < 0) return errno == EEXIST ? FileClaim::kTaken : FileClaim::kFailed;
  ::close(fd);
  return FileClaim::kClaimed;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  const int fd = OpenOwnFolder(folder);
  if (fd < 0) return names;
  // From here the stream owns the descriptor and closedir closes it; it is closed by hand only
  // when fdopendir fails.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

bool RemoveFile(const std::string& path) {
  const FolderOf folder(path);
  if (!folder.Usable()) return false;
  struct stat info;
  // A link is judged as itself, not by its target, so it is refused and left in place.
  if (::fstatat(folder.Fd(), folder.Name(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return false;
  return ::unlinkat(folder.Fd(), folder.Name(), 0) == 0;
}

FileClaim OutputFile::OpenOwnedEmptied(const std::string& path) {
  // A reused object gives up its earlier file and lock first, even when the new open then fails.
  Close();
  const FolderOf folder(path);
  // Emptied only once it is known to be a regular file of this folder that
  // no other process holds.
  fd_ = folder.OpenRegular(folder.Name(), O_WRONLY | O_CREAT);
  if (fd_ < 0) return FileClaim::kFailed;
  // LOCK_NB fails at once instead of waiting for the holder. The lock belongs to this open and not
  // to the process, so a second OutputFile on the same file gets kTaken within one process too.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    // Taken before Close, whose system call may change errno.
    const bool held = errno == EWOULDBLOCK;
    Close();
    return held ? FileClaim::kTaken : FileClaim::kFailed;
  }
  if (::ftruncate(fd_, 0) != 0) {
    Close();
    return FileClaim::kFailed;
  }
  return FileClaim::kClaimed;
}

bool OutputFile::Write(const char* data, size_t length) { return fd_ >= 0 && WriteAll(fd_, data, length); }

void OutputFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool AppendFile::Open(const std::string& path) {
  Close();
  const FolderOf folder(path);
  fd_ = folder.OpenRegular(folder.Name(), O_WRONLY | O_CREAT | O_APPEND);
  if (fd_ < 0) return false;
  struct stat info;
  if (::fstat(fd_, &info) != 0) {
    Close();
    return false;
  }
  // The length at opening is where Append cuts back to if its first text fails.
  size_ = info.st_size;
  return true;
}

bool AppendFile::Append(const std::string& text) {
  if (fd_ < 0) return false;
  if (WriteAll(fd_, text.data(), text.size())) {
    // Grows only after a whole text. With size_ 100, a text that fails after 12 bytes leaves 112,
    // and the cut below restores 100. Bytes from another writer are not counted, so the file must
    // have no other one.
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
  const FolderOf folder(path);
  if (!folder.Usable()) return false;
  // A fresh temporary file: one left by an interrupted replacement goes
  // first, whatever it is.
  const std::string temporary = std::string(folder.Name()) + ".tmp";
  const int flags = O_WRONLY | O_CREAT | O_EXCL;
  int fd = folder.OpenRegular(temporary.c_str(), flags);
  // Tried once more only. unlinkat without AT_REMOVEDIR does not remove a folder, so a folder of
  // the temporary name makes the replacement fail.
  if (fd < 0 && errno == EEXIST && ::unlinkat(folder.Fd(), temporary.c_str(), 0) == 0) {
    fd = folder.OpenRegular(temporary.c_str(), flags);
  }
  if (fd < 0) return false;
  bool ok = WriteAll(fd, text.data(), text.size());
  // Closing can report a write error that was delayed until then, so it has to succeed before the
  // rename.
  if (::close(fd) != 0) ok = false;
  // Both names lie in the same folder, so the rename swaps the content in one step; until then the
  // old file is untouched, and a failure only removes the temporary one.
  if (ok && ::renameat(folder.Fd(), temporary.c_str(), folder.Fd(), folder.Name()) == 0) return true;
  ::unlinkat(folder.Fd(), temporary.c_str(), 0);
  return false;
}

bool ReadWhole(const std::string& path, std::string& text) {
  const FolderOf folder(path);
  const int fd = folder.OpenRegular(folder.Name(), O_RDONLY);
  if (fd < 0) return false;
  // Cleared only after a successful open: a failed open leaves the caller's text as it was, while
  // a failed read leaves the part read so far.
  text.clear();
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      // Zero is the end of the file and counts as success, also for an empty file; a negative
      // result is a read error.
      return n == 0;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace tarvik::platform
