// The install job: checks the staged copies (every one must be there, have
// the manifest's size and match its SHA-256 where the manifest gives one,
// which a signed release must), then replaces the installed files as one
// transaction and removes the staging folder. Nothing below the
// installation folder is written through a link, and a refused or undone
// install removes the folders it made.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "updater/engine/worker.h"
#include "updater/install/file_tree.h"
#include "updater/install/install_transaction.h"
#include "updater/release/fingerprint.h"

namespace tarvik::updater {
namespace {

// Creates the missing levels of `app_folder` + `relative_folder`, noting
// each one made in `created` (outermost first); false at the first that
// cannot be made.
bool MakeFolders(const std::string& app_folder, const std::string& relative_folder,
                 std::vector<std::string>& created) {
  if (relative_folder.empty()) return true;
  for (size_t at = relative_folder.find('/');; at = relative_folder.find('/', at + 1)) {
    const std::string level = app_folder + relative_folder.substr(0, at);
    if (::mkdir(level.c_str(), 0755) == 0) {
      created.push_back(level);
    } else if (errno != EEXIST) {
      return false;
    }
    if (at == std::string::npos) return true;
  }
}

// Removes the folders an install made, innermost first, when they are
// empty again: a refused or undone install leaves the installation as it
// was.
void RemoveMadeFolders(const std::vector<std::string>& created) {
  for (auto it = created.rbegin(); it != created.rend(); ++it) ::rmdir(it->c_str());
}

}  // namespace

void clsThread::InstallJob() {
  BeginTransfer(kStateClosingApplication);
  SetState(kStateUpdating, "");
  AbortTest();

  const std::string recovered = RecoverInterruptedInstall(settings_.AppFolder);
  if (!recovered.empty()) Notice(recovered);

  file_counter_ = 0;
  FileProgress(0, 1);
  OverallProgress(0, static_cast<int64_t>(to_install_.size()));

  std::vector<std::string> relatives;
  for (size_t index : to_install_) {
    AbortTest();
    const PlannedFile& file = files_[index];
    const std::string staged = StagingPath(file.name);
    const std::string relative = LocalRelative(file.name);
    const std::string failure = LinkOnInstallPaths(settings_.AppFolder, relative);
    if (!failure.empty()) {
      SetState(kStateUpdateError, failure);
      return;
    }
    struct stat info;
    if (::lstat(staged.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      SetState(kStateUpdateError, "The downloaded file " + file.name + " is missing");
      return;
    }
    // Integrity holds signed or not; the key only decides whether the
    // manifest itself is trusted.
    const bool need_sha256 = !file.server_sha256.empty();
    const FileDigest digest = DigestFile(staged, need_sha256);
    if ((signed_release_ && !need_sha256) || std::to_string(digest.size) != file.server_size ||
        (need_sha256 && digest.sha256 != file.server_sha256)) {
      ::unlink(staged.c_str());
      SetState(kStateUpdateError, "The downloaded file " + file.name + " does not match the release");
      return;
    }
    relatives.push_back(relative);
  }
  // Only once every staged copy is verified: the folders of new files.
  std::vector<std::string> made_folders;
  for (const std::string& relative : relatives) {
    if (!MakeFolders(settings_.AppFolder, FolderOf(relative), made_folders)) {
      RemoveMadeFolders(made_folders);
      SetState(kStateUpdateError, "");
      return;
    }
  }

  InstallTransaction transaction(settings_.AppFolder, relatives);
  std::string failure = transaction.Begin();
  if (!failure.empty()) {
    transaction.RollBack();
    RemoveMadeFolders(made_folders);
    SetState(kStateUpdateError, failure);
    return;
  }
  const auto total = static_cast<int64_t>(to_install_.size());
  try {
    for (size_t i = 0; i < to_install_.size() && failure.empty(); ++i) {
      AbortTest();
      ++file_counter_;
      FileText(CountedText(files_[to_install_[i]].name, file_counter_, total, of_));
      FileProgress(0, 1);
      failure = transaction.Replace(i);
      if (!failure.empty()) break;
      FileProgress(1, 1);
      OverallProgress(file_counter_, -1);
    }
    if (failure.empty()) failure = transaction.Commit();
  } catch (...) {
    transaction.RollBack();
    RemoveMadeFolders(made_folders);
    throw;
  }
  if (!failure.empty()) {
    transaction.RollBack();
    RemoveMadeFolders(made_folders);
    SetState(kStateUpdateError, failure);
    return;
  }
  RemoveTree(settings_.AppFolder + kStagingFolder);
  SetState(kStateUpdated, "");
}

}  // namespace tarvik::updater
