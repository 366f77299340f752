// The setup's writes into its target folder as one undoable step: the
// target tree is looked at before anything is written (no link on the way,
// nothing of another kind in an entry's place, no file of another user or
// with a second name elsewhere, room for every byte); each file is written
// under a temporary name in its folder and renamed over the old one once
// all are written; a failure or a stop puts the target back as it was.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarvik::setup {

struct TargetEntry {
  std::string name;  // "/"-separated, folders end in "/"
  uint64_t size = 0;
  uint32_t mode = 0;
  bool folder = false;
};

// Writes the content of entry `index` to `fd`: "" or the failure.
using EntryWriter = std::function<std::string(size_t index, int fd)>;

class TargetInstall {
 public:
  // `target` is absolute; `entries` were checked by `EntrySetConflict`.
  TargetInstall(std::string target, const std::vector<TargetEntry>& entries);
  ~TargetInstall();
  TargetInstall(const TargetInstall&) = delete;
  TargetInstall& operator=(const TargetInstall&) = delete;

  // Looks at the target before anything is written: "" or why it cannot
  // take the entries.
  std::string Survey();
  // Writes every file, then puts them all in place; on any failure
  // (`write` failing, `stopped` turning true) undoes what it did. "" or
  // the failure.
  std::string Install(const EntryWriter& write, const std::function<bool()>& stopped);

 private:
  struct Written {
    std::string folder;  // relative folder, "" for the target itself
    std::string base;    // the entry's own name in it
    bool replaced = false;  // an old file is kept under its backup name
    bool placed = false;    // renamed into place
  };
  int OpenFolder(const std::string& relative, bool create);
  std::string WriteAll(const EntryWriter& write, const std::function<bool()>& stopped);
  std::string PutInPlace();
  void Undo();

  std::string target_;
  const std::vector<TargetEntry>& entries_;
  int root_ = -1;
  std::vector<std::string> created_levels_;   // absolute, made above the target's root, in order
  std::vector<std::string> created_folders_;  // relative to the target, in order
  std::vector<Written> written_;
};

// "" when the entries form a tree: no name both a file and a folder, no
// entry below a file. Else the refusal naming the entry.
std::string EntrySetConflict(const std::vector<TargetEntry>& entries);

}  // namespace tarvik::setup
