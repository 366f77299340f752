// The install job. Nothing below the installation folder is written
// through a link, and a refused or undone install removes the folders it
// made.
#include "updater/engine/install_job.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "updater/engine/progress_texts.h"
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

InstallJob::InstallJob(JobHost& host) : host_(host), settings_(host.Settings()), plan_(host.Plan()) {}

void InstallJob::Run() {
  host_.BeginTransfer(kStateClosingApplication);
  host_.SetState(kStateUpdating, "");
  host_.AbortTest();

  const std::string recovered = RecoverInterruptedInstall(settings_.AppFolder);
  if (!recovered.empty()) host_.Notice(recovered);

  int64_t file_counter = 0;
  host_.FileProgress(0, 1);
  host_.OverallProgress(0, static_cast<int64_t>(plan_.to_install.size()));

  std::vector<std::string> relatives;
  for (size_t index : plan_.to_install) {
    host_.AbortTest();
    const PlannedFile& file = plan_.files[index];
    const std::string staged = StagingPath(settings_.AppFolder, file.name);
    const std::string relative = LocalRelative(file.name);
    const std::string failure = LinkOnInstallPaths(settings_.AppFolder, relative);
    if (!failure.empty()) {
      host_.SetState(kStateUpdateError, failure);
      return;
    }
    struct stat info;
    if (::lstat(staged.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      host_.SetState(kStateUpdateError, "The downloaded file " + file.name + " is missing");
      return;
    }
    // Integrity holds signed or not; the key only decides whether the
    // manifest itself is trusted.
    const bool need_sha256 = !file.server_sha256.empty();
    const FileDigest digest = DigestFile(staged, need_sha256);
    if ((plan_.signed_release && !need_sha256) || std::to_string(digest.size) != file.server_size ||
        (need_sha256 && digest.sha256 != file.server_sha256)) {
      ::unlink(staged.c_str());
      host_.SetState(kStateUpdateError, "The downloaded file " + file.name + " does not match the release");
      return;
    }
    relatives.push_back(relative);
  }
  // Only once every staged copy is verified: the folders of new files.
  std::vector<std::string> made_folders;
  for (const std::string& relative : relatives) {
    if (!MakeFolders(settings_.AppFolder, FolderOf(relative), made_folders)) {
      RemoveMadeFolders(made_folders);
      host_.SetState(kStateUpdateError, "");
      return;
    }
  }

  InstallTransaction transaction(settings_.AppFolder, relatives);
  std::string failure = transaction.Begin();
  if (!failure.empty()) {
    transaction.RollBack();
    RemoveMadeFolders(made_folders);
    host_.SetState(kStateUpdateError, failure);
    return;
  }
  const auto total = static_cast<int64_t>(plan_.to_install.size());
  try {
    for (size_t i = 0; i < plan_.to_install.size() && failure.empty(); ++i) {
      host_.AbortTest();
      ++file_counter;
      host_.FileText(CountedText(plan_.files[plan_.to_install[i]].name, file_counter, total, host_.OfWord()));
      host_.FileProgress(0, 1);
      failure = transaction.Replace(i);
      if (!failure.empty()) break;
      host_.FileProgress(1, 1);
      host_.OverallProgress(file_counter, -1);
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
    host_.SetState(kStateUpdateError, failure);
    return;
  }
  RemoveTree(settings_.AppFolder + kStagingFolder);
  host_.SetState(kStateUpdated, "");
}

}  // namespace tarvik::updater
