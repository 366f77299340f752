// The setup's undoable writes into its target folder. Every path below the
// target is walked level by level from a folder descriptor with
// O_NOFOLLOW, so a link is refused, never followed.
#include "updater/setup/setup_template/target_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "updater/install/free_space.h"

namespace tarvik::setup {
namespace {

// Installs a list of entries under one target folder so that a failure can be taken back. Survey
// only reads: it checks the existing tree and the free space, and leaves root_ open when the
// target exists. Install then makes the missing levels, has WriteAll write each file under a
// hidden name, and has PutInPlace rename them over the old ones. Each step records what it made in
// created_levels_, created_folders_ and written_ once it has succeeded, and Undo walks those lists
// backwards.
constexpr char kNewSuffix[] = ".setup-new";
constexpr char kOldSuffix[] = ".setup-old";

// Relies on the folder flag: a folder's last character is cut without a look, so "lib/" gives
// "lib".
std::string Trimmed(const TargetEntry& entry) {
  return entry.folder ? entry.name.substr(0, entry.name.size() - 1) : entry.name;
}

std::string FolderPart(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? "" : name.substr(0, slash);
}

std::string BasePart(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// "app.bin" with kNewSuffix becomes ".app.bin.setup-new", in the same folder as the final name, so
// the later rename stays within one folder.
std::string Hidden(const std::string& base, const char* suffix) { return "." + base + suffix; }

// "a/b" gives "a" and "b"; an empty path gives no levels, which makes OpenFolder return the target
// itself.
std::vector<std::string> Levels(const std::string& relative) {
  std::vector<std::string> levels;
  size_t start = 0;
  while (!relative.empty() && start <= relative.size()) {
    const size_t slash = relative.find('/', start);
    levels.push_back(relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return levels;
}

}  // namespace

std::string EntrySetConflict(const std::vector<TargetEntry>& entries) {
  std::set<std::string> files, folders;
  for (const TargetEntry& entry : entries) {
    const std::string name = Trimmed(entry);
    (entry.folder ? folders : files).insert(name);
    // Every parent counts as a folder, listed or not: the files "a" and "a/b" put "a" into both
    // sets and are refused.
    for (std::string up = FolderPart(name); !up.empty(); up = FolderPart(up)) folders.insert(up);
  }
  for (const std::string& file : files) {
    if (folders.count(file) != 0) {
      return "The setup holds \"" + file + "\" both as a file and as a folder: it is refused";
    }
  }
  return "";
}

// Only a reference to `entries` is kept, so the caller's vector must outlive this object and stay
// unchanged.
TargetInstall::TargetInstall(std::string target, const std::vector<TargetEntry>& entries)
    : target_(std::move(target)), entries_(entries) {}

TargetInstall::~TargetInstall() {
  if (root_ >= 0) ::close(root_);
}

std::string TargetInstall::Survey() {
  struct stat info;
  if (::stat(target_.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) return "The target " + target_ + " exists and is not a folder";
    root_ = ::open(target_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_ < 0) return "Unable to open the folder " + target_ + ": " + std::strerror(errno);
  } else if (errno != ENOENT) {
    return "Unable to look at " + target_ + ": " + std::strerror(errno);
  }
  const uid_t user = ::geteuid();
  uint64_t bytes = 0;
  for (const TargetEntry& entry : entries_) {
    bytes += entry.size;
    // With no target folder yet nothing can be in the way; the loop then only adds up the sizes.
    if (root_ < 0) continue;
    const std::vector<std::string> levels = Levels(Trimmed(entry));
    int folder = ::dup(root_);
    std::string walked = target_;
    for (size_t i = 0; i < levels.size() && folder >= 0; ++i) {
      walked += "/" + levels[i];
      const bool last = i + 1 == levels.size();
      std::string refusal;
      if (::fstatat(folder, levels[i].c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) refusal = "Unable to look at " + walked + ": " + std::strerror(errno);
        ::close(folder);
        if (!refusal.empty()) return refusal;
        // Nothing can exist below a missing level, so the entry passes. The -1 also tells the code
        // after the loop that the descriptor is already closed.
        folder = -1;
        break;
      }
      if (S_ISLNK(info.st_mode)) {
        refusal = walked + " in the target is a link: nothing was installed";
      } else if ((!last || entry.folder) && !S_ISDIR(info.st_mode)) {
        refusal = walked + " in the target is in the way of the folder " + entry.name + ": nothing was installed";
      } else if (last && !entry.folder) {
        if (!S_ISREG(info.st_mode)) {
          refusal = walked + " in the target is not a plain file: nothing was installed";
        } else if (info.st_uid != user) {
          refusal = walked + " in the target belongs to another user: nothing was installed";
        } else if (info.st_nlink > 1) {
          // The rename replaces only this name; the other one would go on showing the old content.
          refusal = walked + " in the target has another name elsewhere (a hard link): nothing was installed";
        }
      }
      if (!refusal.empty()) {
        ::close(folder);
        return refusal;
      }
      if (last) break;
      // O_NOFOLLOW is needed although the level was just checked: it could have become a link
      // since.
      const int next = ::openat(folder, levels[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      ::close(folder);
      folder = next;
    }
    if (folder >= 0) ::close(folder);
  }
  // The new copies sit beside the old ones until all are written.
  std::string existing = target_;
  // Free space can only be asked of a folder that exists, so this climbs to the nearest one: for
  // "/opt/a/b" with only "/opt" present it asks "/opt".
  while (::stat(existing.c_str(), &info) != 0 && existing.rfind('/') != std::string::npos && existing != "/") {
    existing = existing.rfind('/') == 0 ? "/" : existing.substr(0, existing.rfind('/'));
  }
  uint64_t free_bytes = 0;
  if (updater::FreeBytes(existing, free_bytes) && bytes > free_bytes) {
    return "Not enough free space in " + existing + ": the installation needs " + updater::MiBText(bytes) + ", " +
           updater::MiBText(free_bytes) + " are free; nothing was installed";
  }
  return "";
}

// Returns a descriptor the caller must close, or -1. It starts from a duplicate of root_, so
// closing each level on the way down never closes root_ itself.
int TargetInstall::OpenFolder(const std::string& relative, bool create) {
  int fd = ::dup(root_);
  std::string walked;
  for (const std::string& level : Levels(relative)) {
    if (fd < 0) break;
    walked += (walked.empty() ? "" : "/") + level;
    if (create) {
      if (::mkdirat(fd, level.c_str(), 0755) == 0) {
        // Only folders made here are noted, parents before children; one that was already there
        // gives EEXIST and must survive Undo.
        created_folders_.push_back(walked);
      } else if (errno != EEXIST) {
        ::close(fd);
        return -1;
      }
    }
    const int next = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  return fd;
}

std::string TargetInstall::Install(const EntryWriter& write, const std::function<bool()>& stopped) {
  if (root_ < 0) {
    // The missing levels of the target, made from the top down.
    std::vector<std::string> missing;
    struct stat info;
    // Collected from the bottom up but inserted at the front: for "/opt/a/b" below an existing
    // "/opt" the list is "/opt/a", "/opt/a/b", the order mkdir needs.
    for (std::string level = target_; !level.empty() && level != "/" && ::stat(level.c_str(), &info) != 0;
         level = level.substr(0, level.rfind('/'))) {
      missing.insert(missing.begin(), level);
    }
    for (const std::string& level : missing) {
      if (::mkdir(level.c_str(), 0755) != 0) {
        // The text is built before Undo, whose own system calls change errno.
        const std::string failure = "Unable to create the folder " + level + ": " + std::strerror(errno);
        Undo();
        return failure;
      }
      created_levels_.push_back(level);
    }
    root_ = ::open(target_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root_ < 0) {
      const std::string failure = "Unable to open the folder " + target_ + ": " + std::strerror(errno);
      Undo();
      return failure;
    }
  }
  std::string failure = WriteAll(write, stopped);
  if (failure.empty()) failure = PutInPlace();
  if (!failure.empty()) {
    Undo();
    return failure;
  }
  // Done: the old copies go and the folders take their modes.
  for (const Written& file : written_) {
    if (!file.replaced) continue;
    const int folder = OpenFolder(file.folder, false);
    if (folder < 0) continue;
    ::unlinkat(folder, Hidden(file.base, kOldSuffix).c_str(), 0);
    ::close(folder);
  }
  for (const TargetEntry& entry : entries_) {
    if (!entry.folder) continue;
    // Modes come last, since a read-only folder could refuse the files written into it. The
    // owner's bits are always added: 0555 becomes 0755.
    const int folder = OpenFolder(Trimmed(entry), false);
    if (folder < 0) continue;
    ::fchmod(folder, entry.mode | 0700);
    ::close(folder);
  }
  return "";
}

std::string TargetInstall::WriteAll(const EntryWriter& write, const std::function<bool()>& stopped) {
  for (size_t i = 0; i < entries_.size(); ++i) {
    // Asked once before each entry; once PutInPlace has begun, a stop is no longer looked at.
    if (stopped()) return "Stopped";
    const TargetEntry& entry = entries_[i];
    const std::string name = Trimmed(entry);
    const int folder = OpenFolder(entry.folder ? name : FolderPart(name), true);
    if (folder < 0) {
      return "Unable to create the folder for " + entry.name + " in " + target_ + ": " + std::strerror(errno);
    }
    if (entry.folder) {
      ::close(folder);
      continue;
    }
    const std::string base = BasePart(name);
    const std::string fresh = Hidden(base, kNewSuffix);
    ::unlinkat(folder, fresh.c_str(), 0);  // left by a killed run
    // O_EXCL guarantees a new file, and 0600 keeps it private until its content is complete and
    // fchmod sets the entry's mode.
    const int out = ::openat(folder, fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
      const std::string failure = "Unable to create file " + target_ + "/" + entry.name + ": " + std::strerror(errno);
      ::close(folder);
      return failure;
    }
    // Noted before the content is written, so that Undo also removes a half-written copy.
    written_.push_back({FolderPart(name), base, false, false});
    std::string failure = write(i, out);
    // fsync comes before any rename, so the old file is not replaced by content that has not
    // reached the disk.
    if (failure.empty() && (::fchmod(out, entry.mode) != 0 || ::fsync(out) != 0)) {
      failure = "Unable to write file " + target_ + "/" + entry.name + ": " + std::strerror(errno);
    }
    ::close(out);
    ::close(folder);
    if (!failure.empty()) return failure;
  }
  return "";
}

std::string TargetInstall::PutInPlace() {
  for (Written& file : written_) {
    const int folder = OpenFolder(file.folder, false);
    if (folder < 0) return "Unable to open the folder " + target_ + "/" + file.folder + ": " + std::strerror(errno);
    const std::string old_name = Hidden(file.base, kOldSuffix);
    ::unlinkat(folder, old_name.c_str(), 0);
    struct stat info;
    if (::fstatat(folder, file.base.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
      // The backup is a hard link, not a rename, so the file's own name never disappears: it shows
      // the old content until renameat swaps in the new. A backup name still present would make
      // linkat fail, hence the unlink above.
      if (::linkat(folder, file.base.c_str(), folder, old_name.c_str(), 0) != 0) {
        const std::string failure = "Unable to keep the previous " + file.base + ": " + std::strerror(errno);
        ::close(folder);
        return failure;
      }
      file.replaced = true;
    }
    const bool renamed = ::renameat(folder, Hidden(file.base, kNewSuffix).c_str(), folder, file.base.c_str()) == 0;
    // Saved because close may change errno before the message is built.
    const int error = errno;
    ::close(folder);
    if (!renamed) return "Unable to put " + file.base + " in place: " + std::strerror(error);
    file.placed = true;
  }
  return "";
}

void TargetInstall::Undo() {
  for (auto it = written_.rbegin(); it != written_.rend(); ++it) {
    const int folder = OpenFolder(it->folder, false);
    if (folder < 0) continue;
    // The two flags tell how far PutInPlace got. With both set, the backup is renamed back over
    // the new file. With only `replaced`, both names are still one file, and a rename between them
    // would do nothing and leave the backup behind.
    if (it->replaced && it->placed) {
      ::renameat(folder, Hidden(it->base, kOldSuffix).c_str(), folder, it->base.c_str());
    } else if (it->replaced) {
      // Never renamed over: the backup is only a second name of the file.
      ::unlinkat(folder, Hidden(it->base, kOldSuffix).c_str(), 0);
    } else if (it->placed) {
      ::unlinkat(folder, it->base.c_str(), 0);
    }
    ::unlinkat(folder, Hidden(it->base, kNewSuffix).c_str(), 0);
    ::close(folder);
  }
  written_.clear();
  // Children go before parents. AT_REMOVEDIR removes only empty folders, so one that has gained
  // other content stays.
  for (auto it = created_folders_.rbegin(); it != created_folders_.rend(); ++it) {
    ::unlinkat(root_, it->c_str(), AT_REMOVEDIR);
  }
  created_folders_.clear();
  for (auto it = created_levels_.rbegin(); it != created_levels_.rend(); ++it) ::rmdir(it->c_str());
  created_levels_.clear();
}

}  // namespace tarvik::setup
