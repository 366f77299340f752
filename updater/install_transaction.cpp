// Install journal and file replacement on POSIX. The journal is one line per
// file ("+" the target existed, "-" it is new, then the relative path) and a
// final "commit" line once every new copy is in place.
#include "updater/install_transaction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/file_version.h"
#include "updater/file_tree.h"

namespace tarvik::updater {
namespace {

// Both suffixes name files beside the target, hence in the same folder, where a hard link and a
// rename can work without crossing file systems.
constexpr char kOldSuffix[] = ".tarvik-old";
constexpr char kNewSuffix[] = ".tarvik-new";
// Entry lines start with "+ " or "- ", so no path can be mistaken for this line.
constexpr char kCommitLine[] = "commit";

bool Exists(const std::string& path) {
  struct stat info;
  // lstat looks at the name itself, so a link whose target is gone still counts as existing.
  return ::lstat(path.c_str(), &info) == 0;
}

std::string SystemFailure(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // A write may take fewer bytes than asked; the loop goes on with the rest.
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Appends `text` to the journal and flushes it to disk.
std::string AppendJournal(const std::string& journal, const std::string& text, bool create) {
  // Begin creates or empties the journal. Commit only appends to it, and fails if it is gone.
  const int fd = ::open(journal.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | (create ? O_CREAT | O_TRUNC : 0), 0644);
  if (fd < 0) return SystemFailure("Unable to write", journal);
  const bool ok = WriteAll(fd, text.data(), text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  return ok ? "" : SystemFailure("Unable to write", journal);
}

// Copies `from` to `to` (created anew with `mode`) and flushes it.
std::string CopyFlushed(const std::string& from, const std::string& to, mode_t mode) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return SystemFailure("Unable to read", from);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (out < 0) {
    // The text is built before the close, which could change errno.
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
  // The mode given to open is reduced by the umask, so it is set again here. The flush comes
  // before the caller's rename, so that the target's name does not reach disk ahead of its
  // contents.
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
  // The mask drops the file type and keeps the permission bits: 0100755 gives 0755.
  if (::stat(target.c_str(), &info) == 0) return info.st_mode & 07777;
  return platform::IsElfFile(staged) ? 0755 : 0644;
}

// A previous copy is renamed over the target. Without one, a target that was new is deleted, while
// one that existed before was not replaced, or is already back, and stays. An undo that was cut
// short can therefore run again.
void RestoreEntry(const std::string& target, bool had_target) {
  ::unlink((target + kNewSuffix).c_str());
  const std::string old = target + kOldSuffix;
  if (Exists(old)) {
    ::rename(old.c_str(), target.c_str());
  } else if (!had_target) {
    ::unlink(target.c_str());
  }
}

}  // namespace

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
    // An existing target gives "+ Fonts/Roboto.ttf", a new one "- Fonts/Roboto.ttf". RestoreEntry
    // later depends on this mark to know whether it may delete the target.
    journal_text += (had ? "+ " : "- ") + relative + "\n";
  }
  if (!ForceFolders(app_folder_ + kStagingFolder)) return "Unable to create " + app_folder_ + kStagingFolder;
  return AppendJournal(app_folder_ + kStagingFolder + kJournalName, journal_text, true);
}

// Needs Begin first, which fills had_target_ and writes the journal. The slow copy is done beside
// the target before the target is touched.
std::string InstallTransaction::Replace(size_t index) {
  const std::string target = app_folder_ + relatives_[index];
  const std::string staged = app_folder_ + kStagingFolder + relatives_[index];
  const std::string fresh = target + kNewSuffix;
  std::string failure = CopyFlushed(staged, fresh, ModeFor(target, staged));
  if (!failure.empty()) return failure;
  // A hard link gives the previous copy a second name while the target stays in place, so there is
  // no moment without an installed file.
  if (had_target_[index] && ::link(target.c_str(), (target + kOldSuffix).c_str()) != 0) {
    failure = SystemFailure("Unable to keep the previous copy of", target);
    ::unlink(fresh.c_str());
    return failure;
  }
  if (::rename(fresh.c_str(), target.c_str()) != 0) {
    failure = SystemFailure("Unable to replace", target);
    ::unlink(fresh.c_str());
    return failure;
  }
  return "";
}

std::string InstallTransaction::Commit() {
  // This line decides what recovery does: until it is in the journal an interrupted install is
  // undone, afterwards it is completed. The previous copies may go only after it.
  const std::string failure = AppendJournal(app_folder_ + kStagingFolder + kJournalName, std::string(kCommitLine) + "\n", false);
  if (!failure.empty()) return failure;
  for (const std::string& relative : relatives_) {
    ::unlink((app_folder_ + relative + kOldSuffix).c_str());
    ::unlink((app_folder_ + kStagingFolder + relative).c_str());
  }
  return "";
}

void InstallTransaction::RollBack() {
  // Counts had_target_, not relatives_, so only entries that Begin has looked at are restored;
  // before Begin there are none. The journal goes last, so a rollback that is killed can still be
  // finished by recovery.
  for (size_t i = had_target_.size(); i-- > 0;) RestoreEntry(app_folder_ + relatives_[i], had_target_[i]);
  ::unlink((app_folder_ + kStagingFolder + kJournalName).c_str());
}

std::string RecoverInterruptedInstall(const std::string& app_folder) {
  const std::string journal = app_folder + kStagingFolder + kJournalName;
  std::ifstream in(journal);
  if (!in) return "";
  std::vector<std::pair<bool, std::string>> entries;
  bool committed = false;
  std::string line;
  while (std::getline(in, line)) {
    if (line == kCommitLine) {
      // The shortest entry is three characters, such as "+ a". Lines of another shape, or with a
      // path that leaves the folder, are ignored.
      committed = true;
    } else if (line.size() > 2 && (line[0] == '+' || line[0] == '-') && line[1] == ' ' &&
               IsContainedRelative(line.substr(2))) {
      entries.emplace_back(line[0] == '+', line.substr(2));
    }
  }
  in.close();
  if (committed) {
    // The previous copies go before the staging folder, because the journal that lists them lies
    // in it.
    for (const auto& entry : entries) ::unlink((app_folder + entry.second + kOldSuffix).c_str());
    RemoveTree(app_folder + kStagingFolder);
    return "An interrupted installation was completed";
  }
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    RestoreEntry(app_folder + entry->second, entry->first);
  }
  ::unlink(journal.c_str());
  return "An interrupted installation was undone";
}

}  // namespace tarvik::updater
