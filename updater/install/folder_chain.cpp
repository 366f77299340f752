// The chain of open folders. A walk keeps the levels it shares with the
// previous one, so a manifest that lists its files folder by folder opens
// each folder once; a level where a walk ended (missing, no folder, a link)
// is kept too, and answers again without a system call.
#include "updater/install/folder_chain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

namespace tarvik::updater {
namespace {

std::string LinkFailure(const std::string& path) {
  return path + " is a symbolic link, which the update never follows (remove it)";
}

}  // namespace

// root_ is declared before root_fd_, so it already holds the moved text when the open reads it. If
// the open fails, the -1 makes later walks end as at a missing level.
FolderChain::FolderChain(std::string root)
    : root_(std::move(root)), root_fd_(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

FolderChain::~FolderChain() {
  DropFrom(0);
  if (root_fd_ >= 0) ::close(root_fd_);
}

void FolderChain::DropFrom(size_t level) {
  for (size_t i = level; i < levels_.size(); ++i) {
    if (levels_[i].fd >= 0) ::close(levels_[i].fd);
  }
  // The minimum keeps resize from adding empty levels when `level` lies past the end.
  levels_.resize(std::min(level, levels_.size()));
}

// Walks the components one by one, keeping cached levels as long as their names match and opening
// the rest below them. `folder` is the descriptor the next name is looked up in.
int FolderChain::Descend(const std::string& relative, size_t end, bool make, std::string& link) {
  int folder = root_fd_;
  size_t level = 0;
  for (size_t start = 0; start < end; ++start) {
    size_t slash = relative.find('/', start);
    // No further slash gives npos, which this also cuts back to `end`.
    if (slash > end) slash = end;
    // Empty components are skipped, so "a//b/" walks a, then b.
    if (slash == start) continue;
    const std::string_view name(relative.data() + start, slash - start);
    start = slash;
    if (folder < 0) return -1;
    // A different name invalidates this level and those below it, as they were opened through it.
    // When making folders, a level remembered as missing is tried again too, but one known to be a
    // link is not.
    const bool stale = level < levels_.size() && (levels_[level].name != name ||
                                                 (make && levels_[level].fd < 0 && !levels_[level].link));
    if (stale) DropFrom(level);
    if (level == levels_.size()) {
      const std::string text(name);
      if (make) ::mkdirat(folder, text.c_str(), 0755);  // one that exists stays as it is
      const int fd = ::openat(folder, text.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      struct stat info;
      // The open fails alike for a missing level, a plain file and a link; only this look tells a
      // link apart.
      const bool is_link =
          fd < 0 && ::fstatat(folder, text.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
      levels_.push_back({text, fd, is_link});
    }
    if (levels_[level].link) {
      link = LinkFailure(root_ + relative.substr(0, slash));
      return -1;
    }
    folder = levels_[level].fd;
    ++level;
  }
  // Closes what a deeper walk left: after "a/b/f", a walk for "a/f" keeps a and closes b.
  DropFrom(level);
  return folder;
}

FolderChain::Reach FolderChain::Walk(const std::string& relative) {
  Reach reach;
  size_t end = relative.size();
  while (end > 0 && relative[end - 1] == '/') --end;
  // An empty path, or one of slashes only, names no last level and counts as missing.
  if (end == 0) return reach;
  // For "a/b/c" this is 4: Descend gets "a/b/" and the last level is "c". For "c" it is 0, which
  // leaves the root folder.
  const size_t last = relative.rfind('/', end - 1) + 1;  // npos + 1 == 0
  reach.last = relative.substr(last, end - last);
  reach.folder = Descend(relative, last, false, reach.link);
  return reach;
}

bool FolderChain::MakeFolders(const std::string& relative) {
  std::string link;
  return Descend(relative, relative.size(), true, link) >= 0;
}

std::string FolderChain::LinkOnPath(const std::string& relative) {
  const Reach reach = Walk(relative);
  if (!reach.link.empty() || reach.folder < 0) return reach.link;
  struct stat info;
  if (::fstatat(reach.folder, reach.last.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
    std::string path = root_ + relative;
    while (!path.empty() && path.back() == '/') path.pop_back();
    return LinkFailure(path);
  }
  return "";
}

int FolderChain::Open(const std::string& relative, int flags, unsigned mode) {
  const Reach reach = Walk(relative);
  if (reach.folder < 0) {
    errno = reach.link.empty() ? ENOENT : ELOOP;
    return -1;
  }
  return ::openat(reach.folder, reach.last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
}

bool FolderChain::Remove(const std::string& relative) {
  const Reach reach = Walk(relative);
  if (reach.folder < 0) {
    errno = reach.link.empty() ? ENOENT : ELOOP;
    return false;
  }
  // With flags 0 a folder is refused, and a link is removed itself, not its target.
  return ::unlinkat(reach.folder, reach.last.c_str(), 0) == 0;
}

}  // namespace tarvik::updater
