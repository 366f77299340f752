// Install journal and file replacement on POSIX. The journal is one line per
// file ("+" the target existed, "-" it is new, then the relative path) and a
// final "commit" line once every new copy is in place. A staged copy is
// renamed into place (copied only when the staging folder lies on another
// file system), so an install needs no room for a second copy.
#include "updater/install/install_transaction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/file_version.h"
#include "updater/install/file_tree.h"

namespace tarvik::updater {
namespace {

constexpr char kOldSuffix[] = ".tarvik-old";
constexpr char kNewSuffix[] = ".tarvik-new";
constexpr char kCommitLine[] = "commit";

bool Exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

std::string SystemFailure(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// Appends `text` to the journal and flushes it to disk.
std::string AppendJournal(const std::string& journal, const std::string& text, bool create) {
  const int fd =
      ::open(journal.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT | O_TRUNC : 0), 0644);
  if (fd < 0) return SystemFailure("Unable to write", journal);
  const bool ok = WriteAll(fd, text.data(), text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  return ok ? "" : SystemFailure("Unable to write", journal);
}

// Copies `from` to `to` (created anew with `mode`) and flushes it: for a
// staging folder on another file system than its target.
std::string CopyFlushed(const std::string& from, const std::string& to, mode_t mode) {
  const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return SystemFailure("Unable to read", from);
  ::unlink(to.c_str());
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (out < 0) {
    const std::string failure = SystemFailure("Unable to create", to);
    ::close(in);
    return failure;
  }
  static thread_local char buffer[1 << 16];
  std::string failure;
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      failure = SystemFailure("Unable to read", from);
      break;
    }
    if (got == 0) break;
    if (!WriteAll(out, buffer, static_cast<size_t>(got))) {
      failure = SystemFailure("Unable to write", to);
      break;
    }
  }
  if (failure.empty() && (::fchmod(out, mode) != 0 || ::fsync(out) != 0)) failure = SystemFailure("Unable to write", to);
  ::close(in);
  ::close(out);
  if (!failure.empty()) ::unlink(to.c_str());
  return failure;
}

// A replaced file keeps its mode; a new one is executable when it is a
// program or library.
mode_t ModeFor(const std::string& target, const std::string& staged) {
  struct stat info;
  if (::lstat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return info.st_mode & 07777;
  return platform::IsElfFile(staged) ? 0755 : 0644;
}

// Gives the staged copy its final mode and puts it on disk before it is
// renamed into place.
std::string PrepareStaged(const std::string& staged, mode_t mode) {
  const int fd = ::open(staged.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return SystemFailure("Unable to read", staged);
  const bool ok = ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  const std::string failure = ok ? "" : SystemFailure("Unable to write", staged);
  ::close(fd);
  return failure;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Puts the previous copy of `relative` back. A new copy already in place
// returns to the staging folder (so the next run need not fetch it again);
// a previous copy whose replacement never happened only loses its second
// name.
void RestoreEntry(const std::string& app_folder, const std::string& relative, bool had_target) {
  const std::string target = app_folder + relative;
  const std::string staged = app_folder + kStagingFolder + relative;
  const std::string old = target + kOldSuffix;
  ::unlink((target + kNewSuffix).c_str());
  struct stat target_info, old_info;
  const bool have_target = ::lstat(target.c_str(), &target_info) == 0;
  const bool have_old = ::lstat(old.c_str(), &old_info) == 0;
  if (have_old) {
    if (have_target && SameFile(target_info, old_info)) {
      ::unlink(old.c_str());
      return;
    }
    if (have_target) ::rename(target.c_str(), staged.c_str());
    ::rename(old.c_str(), target.c_str());
  } else if (!had_target && have_target) {
    if (::rename(target.c_str(), staged.c_str()) != 0) ::unlink(target.c_str());
  }
}

}  // namespace

std::string LinkOnInstallPaths(const std::string& app_folder, const std::string& relative) {
  const std::string failure = LinkOnPath(app_folder, relative);
  return failure.empty() ? LinkOnPath(app_folder, kStagingFolder + relative) : failure;
}

InstallTransaction::InstallTransaction(std::string app_folder, std::vector<std::string> relatives)
    : app_folder_(std::move(app_folder)), relatives_(std::move(relatives)) {}

std::string InstallTransaction::Begin() {
  std::string journal_text;
  had_target_.clear();
  for (const std::string& relative : relatives_) {
    const std::string target = app_folder_ + relative;
    const bool had = Exists(target);
    had_target_.push_back(had);
    // A previous copy left over from an interrupted run must not be taken
    // for this run's one.
    ::unlink((target + kOldSuffix).c_str());
    journal_text += (had ? "+ " : "- ") + relative + "\n";
  }
  if (!ForceFolders(app_folder_ + kStagingFolder)) return "Unable to create " + app_folder_ + kStagingFolder;
  return AppendJournal(app_folder_ + kStagingFolder + kJournalName, journal_text, true);
}

std::string InstallTransaction::Replace(size_t index) {
  const std::string target = app_folder_ + relatives_[index];
  const std::string staged = app_folder_ + kStagingFolder + relatives_[index];
  const mode_t mode = ModeFor(target, staged);
  std::string failure = PrepareStaged(staged, mode);
  if (!failure.empty()) return failure;
  if (had_target_[index] && ::link(target.c_str(), (target + kOldSuffix).c_str()) != 0) {
    return SystemFailure("Unable to keep the previous copy of", target);
  }
  if (::rename(staged.c_str(), target.c_str()) == 0) return "";
  if (errno != EXDEV) return SystemFailure("Unable to replace", target);
  const std::string fresh = target + kNewSuffix;
  failure = CopyFlushed(staged, fresh, mode);
  if (failure.empty() && ::rename(fresh.c_str(), target.c_str()) != 0) failure = SystemFailure("Unable to replace", target);
  ::unlink(fresh.c_str());
  return failure;
}

std::string InstallTransaction::Commit() {
  const std::string failure = AppendJournal(app_folder_ + kStagingFolder + kJournalName, std::string(kCommitLine) + "\n", false);
  if (!failure.empty()) return failure;
  for (const std::string& relative : relatives_) {
    ::unlink((app_folder_ + relative + kOldSuffix).c_str());
    ::unlink((app_folder_ + kStagingFolder + relative).c_str());
  }
  return "";
}

void InstallTransaction::RollBack() {
  for (size_t i = had_target_.size(); i-- > 0;) RestoreEntry(app_folder_, relatives_[i], had_target_[i]);
  ::unlink((app_folder_ + kStagingFolder + kJournalName).c_str());
}

std::string RecoverInterruptedInstall(const std::string& app_folder) {
  const std::string journal = app_folder + kStagingFolder + kJournalName;
  struct stat info;
  if (!LinkOnPath(app_folder, std::string(kStagingFolder) + kJournalName).empty() ||
      ::lstat(journal.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return "";
  }
  std::ifstream in(journal);
  if (!in) return "";
  std::vector<std::pair<bool, std::string>> entries;
  bool committed = false;
  std::string line;
  while (std::getline(in, line)) {
    if (line == kCommitLine) {
      committed = true;
    } else if (line.size() > 2 && (line[0] == '+' || line[0] == '-') && line[1] == ' ' &&
               IsContainedRelative(line.substr(2)) && LinkOnInstallPaths(app_folder, line.substr(2)).empty()) {
      entries.emplace_back(line[0] == '+', line.substr(2));
    }
  }
  in.close();
  if (committed) {
    for (const auto& entry : entries) ::unlink((app_folder + entry.second + kOldSuffix).c_str());
    RemoveTree(app_folder + kStagingFolder);
    return "An interrupted installation was completed";
  }
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    RestoreEntry(app_folder, entry->second, entry->first);
  }
  ::unlink(journal.c_str());
  return "An interrupted installation was undone";
}

}  // namespace tarvik::updater
