// All-or-nothing replacement of installed files by their staged copies.
// A journal in the staging folder lists the files before anything changes;
// each staged copy is flushed and renamed over its target while the previous
// copy is kept as "<target>.tarvik-old". A failure puts every previous copy
// back (and the new ones back into the staging folder); a journal left by a
// killed run is finished (when it was committed) or undone by
// `RecoverInterruptedInstall`.
#pragma once

#include <string>
#include <vector>

namespace tarvik::updater {

inline constexpr char kStagingFolder[] = "Tmp/";
inline constexpr char kJournalName[] = ".install-journal";

// The first symbolic link on the way to the installed copy of `relative` (a
// local relative path) or to its staged copy, as a failure text; "" when
// there is none. See `LinkOnPath`.
std::string LinkOnInstallPaths(const std::string& app_folder, const std::string& relative);

class InstallTransaction {
 public:
  // `app_folder` ends in "/"; `relatives` are local relative paths.
  InstallTransaction(std::string app_folder, std::vector<std::string> relatives);

  // Each returns "" on success or the failure text.
  std::string Begin();
  // Puts the staged copy of entry `index` in place.
  std::string Replace(size_t index);
  // Marks the install done, then drops the previous copies and the staged
  // files.
  std::string Commit();
  // Puts back the previous copy of every entry and removes the journal.
  void RollBack();

 private:
  std::string app_folder_;
  std::vector<std::string> relatives_;
  std::vector<bool> had_target_;
};

// Finishes or undoes an install whose journal a killed run left behind.
// Returns a text for the update log ("" when there was nothing to do).
std::string RecoverInterruptedInstall(const std::string& app_folder);

}  // namespace tarvik::updater
