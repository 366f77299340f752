// FolderChain: the folders from a root down to the last path looked up,
// each held open (O_PATH: a folder that may be searched but not listed is
// walked as before) and each opened relative to the one above it without
// following a link (O_DIRECTORY | O_NOFOLLOW). The files of one folder in a
// row cost one look each instead of a walk of the whole path, and what is
// opened or removed goes through the very folders that were checked: one
// swapped for a link after its check is never followed.
#pragma once

#include <string>
#include <vector>

namespace tarvik::updater {

class FolderChain {
 public:
  // `root` ends in "/". It is opened as it is named (a link above the
  // installation folder is the user's choice); nothing below it is
  // followed.
  explicit FolderChain(std::string root);
  ~FolderChain();
  FolderChain(const FolderChain&) = delete;
  FolderChain& operator=(const FolderChain&) = delete;

  // As `LinkOnPath(root, relative)`: the first symbolic link on the way to
  // root + `relative`, the last level included, as the same failure text;
  // "" when there is none (a level that does not exist, is no folder or
  // cannot be opened ends the walk).
  std::string LinkOnPath(const std::string& relative);

  // Opens root + `relative` with `flags` (O_NOFOLLOW and O_CLOEXEC added;
  // `mode` for a file it creates) through the chain: -1 with errno set when
  // a level on the way is missing or a link (ELOOP), or the open fails.
  int Open(const std::string& relative, int flags, unsigned mode = 0);

  // Creates the missing levels of the folder root + `relative` (0755)
  // through the chain, as `ForceFolders` does; false at a level that cannot
  // be made or is no folder (a link included).
  bool MakeFolders(const std::string& relative);

  // Deletes the file root + `relative` through the chain; false with errno
  // set as for `Open`.
  bool Remove(const std::string& relative);

 private:
  struct Level {
    std::string name;
    int fd;     // -1 where the walk ends
    bool link;  // the level is a symbolic link
  };
  // Where a path's last level lies: the descriptor of its folder, or -1
  // with the failure text of a link on the way ("" for a missing level).
  struct Reach {
    int folder = -1;
    std::string link;
    std::string last;
  };
  Reach Walk(const std::string& relative);
  // Brings the chain to the folders in relative[0, end) and returns the
  // descriptor of the deepest (the root's when there are none); -1 where
  // the walk ends, with `link` set when a level is a symbolic link. With
  // `make`, missing levels are created first.
  int Descend(const std::string& relative, size_t end, bool make, std::string& link);
  void DropFrom(size_t level);

  std::string root_;
  int root_fd_;
  std::vector<Level> levels_;
};

}  // namespace tarvik::updater
