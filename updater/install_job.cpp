// The install job: checks the staged copies (every one must be there and,
// for a signed release, match its SHA-256), then replaces the installed
// files as one transaction and removes the staging folder.
#include <sys/stat.h>
#include <unistd.h>

#include "updater/file_tree.h"
#include "updater/fingerprint.h"
#include "updater/install_transaction.h"
#include "updater/worker.h"

namespace tarvik::updater {

void clsThread::InstallJob() {
  BeginTransfer(kStateClosingApplication);
  SetState(kStateUpdating, "");
  AbortTest();

  // Must come before Begin, which overwrites the journal and deletes leftover previous copies that
  // an undo needs. It also comes before the staged copies are checked, since finishing a committed
  // install removes the staging folder.
  const std::string recovered = RecoverInterruptedInstall(settings_.AppFolder);
  if (!recovered.empty()) Notice(recovered);

  file_counter_ = 0;
  FileProgress(0, 1);
  OverallProgress(0, static_cast<int64_t>(to_install_.size()));

  std::vector<std::string> relatives;
  // The whole list is checked before the transaction begins, so a missing or wrong copy ends the
  // job with no installed file replaced.
  for (size_t index : to_install_) {
    AbortTest();
    const PlannedFile& file = files_[index];
    const std::string staged = StagingPath(file.name);
    struct stat info;
    if (::stat(staged.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      SetState(kStateUpdateError, "The downloaded file " + file.name + " is missing");
      return;
    }
    // In a signed release an entry without a SHA-256 is refused like one that differs.
    if (signed_release_ && (file.server_sha256.empty() || DigestFile(staged, true).sha256 != file.server_sha256)) {
      ::unlink(staged.c_str());
      SetState(kStateUpdateError, "The downloaded file " + file.name + " does not match the release");
      return;
    }
    if (!ForceFolders(FolderOf(InstalledPath(file.name)))) {
      SetState(kStateUpdateError, "");
      return;
    }
    // Same order as to_install_, so Replace(i) below handles the file that to_install_[i] names.
    relatives.push_back(LocalRelative(file.name));
  }

  InstallTransaction transaction(settings_.AppFolder, relatives);
  std::string failure = transaction.Begin();
  if (!failure.empty()) {
    transaction.RollBack();
    SetState(kStateUpdateError, failure);
    return;
  }
  const std::string total = std::to_string(to_install_.size());
  // Whatever is thrown between two files must not leave a half replaced set: the entries are
  // rolled back, then the exception goes on to the caller.
  try {
    for (size_t i = 0; i < to_install_.size() && failure.empty(); ++i) {
      AbortTest();
      ++file_counter_;
      FileText(files_[to_install_[i]].name + " (" + std::to_string(file_counter_) + " of " + total + ")");
      FileProgress(0, 1);
      failure = transaction.Replace(i);
      if (!failure.empty()) break;
      FileProgress(1, 1);
      OverallProgress(file_counter_, -1);
    }
    // A failed commit is rolled back below like a failed replacement; the previous copies are
    // still there, as Commit drops them only after its journal line is written.
    if (failure.empty()) failure = transaction.Commit();
  } catch (...) {
    transaction.RollBack();
    throw;
  }
  if (!failure.empty()) {
    transaction.RollBack();
    SetState(kStateUpdateError, failure);
    return;
  }
  RemoveTree(settings_.AppFolder + kStagingFolder);
  SetState(kStateUpdated, "");
}

}  // namespace tarvik::updater
