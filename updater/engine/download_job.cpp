// The download job. A part cut by a full disk is removed, and one the
// server cannot continue starts over on the next run.
#include "updater/engine/download_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>

#include "updater/engine/progress_texts.h"
#include "updater/install/file_tree.h"
#include "updater/install/folder_chain.h"
#include "updater/install/free_space.h"
#include "updater/install/install_transaction.h"
#include "updater/install/staged_parts.h"

namespace tarvik::updater {
namespace {

constexpr long kRangeNotSatisfiable = 416;

// A byte count for people: "81788928 bytes (78.0 MiB)".
std::string BytesText(uint64_t bytes) { return std::to_string(bytes) + " bytes (" + MiBText(bytes) + ")"; }

// A write that failed because the file system is full: the part cannot be
// continued until space is freed, so it is given up.
bool DiskFull(int error) { return error == ENOSPC || error == EDQUOT; }

// Appends a transfer's body to the staged copy, never past the size the
// manifest gives; a server that ignores the byte range makes it start over
// from an empty file.
class StagedFileSink : public HttpSink {
 public:
  using StagedWrite = std::function<bool(int fd, const char* data, size_t size)>;
  StagedFileSink(TransferMeter& meter, const StagedWrite& write, int fd, const std::string& name)
      : meter_(meter), write_(write), fd_(fd), name_(name), length_(meter.FileBase()) {}
  bool Restart() override {
    if (::ftruncate(fd_, 0) != 0) return false;
    meter_.RestartFile();
    length_ = 0;
    return true;
  }
  void Begin(int64_t) override { meter_.Begin(meter_.FileSize()); }
  bool Write(const char* data, size_t size) override {
    const int64_t room = meter_.FileSize() - length_;
    const size_t taken = static_cast<int64_t>(size) > room ? static_cast<size_t>(std::max<int64_t>(room, 0)) : size;
    if (!write_(fd_, data, taken)) {
      write_error_ = errno;
      failure_ = "Unable to write " + name_ + ": " + std::strerror(write_error_);
      return false;
    }
    length_ += static_cast<int64_t>(taken);
    if (taken < size) {
      failure_ = "The server sent more than the " + std::to_string(meter_.FileSize()) + " bytes of " + name_;
      return false;
    }
    return true;
  }
  std::string WriteFailure() const override { return failure_; }
  // The system's error of the failed write, 0 when none failed.
  int WriteError() const { return write_error_; }
  void Progress(int64_t received) override { meter_.Progress(received); }
  void End() override { meter_.End(); }

 private:
  TransferMeter& meter_;
  const StagedWrite& write_;
  int fd_;
  std::string name_;
  int64_t length_;
  std::string failure_;
  int write_error_ = 0;
};

}  // namespace

DownloadJob::DownloadJob(JobHost& host) : host_(host), settings_(host.Settings()), plan_(host.Plan()) {}

std::string DownloadJob::RoomForDownload() {
  uint64_t needed = 0;
  for (size_t index : plan_.to_download) {
    const PlannedFile& file = plan_.files[index];
    const std::string path = StagingPath(settings_.AppFolder, file.name);
    struct stat info;
    const uint64_t staged =
        ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : 0;
    const uint64_t size = std::stoull(file.server_size);
    if (size > staged) needed += size - staged;
  }
  const std::string staging = settings_.AppFolder + kStagingFolder;
  struct stat info;
  const std::string folder = ::lstat(staging.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? staging : settings_.AppFolder;
  uint64_t free_bytes = 0;
  if (!host_.Environment().free_space(folder, free_bytes)) {
    return "Unable to tell the free space in " + folder + ": " + std::strerror(errno);
  }
  if (needed <= free_bytes) return "";
  return "Not enough free space in " + folder + ": the download needs " + BytesText(needed) + ", " +
         BytesText(free_bytes) + " are free";
}

void DownloadJob::Run() {
  host_.BeginTransfer(kStateDownloading);

  int64_t file_counter = static_cast<int64_t>(plan_.to_install.size() - plan_.to_download.size());
  const auto total = static_cast<int64_t>(plan_.to_install.size());
  const std::string staging = settings_.AppFolder + kStagingFolder;
  std::string failure = RoomForDownload();
  if (!failure.empty()) {
    host_.SetState(kStateDownloadError, failure);
    return;
  }
  std::map<std::string, std::string> staged_entries = ReadStagedEntries(staging);
  // The staged copies are made, written and deleted through the folders
  // checked for links.
  FolderChain staging_tree(settings_.AppFolder);
  for (size_t index : plan_.to_download) {
    host_.AbortTest();
    const PlannedFile& file = plan_.files[index];
    ++file_counter;
    host_.FileText(CountedText(file.name, file_counter, total, host_.OfWord()));
    const std::string staged_relative = kStagingFolder + LocalRelative(file.name);
    const std::string staged = settings_.AppFolder + staged_relative;
    const std::string url = plan_.base_url + EncodeUrlPath(file.name);
    failure = staging_tree.LinkOnPath(staged_relative);
    if (!failure.empty()) {
      host_.SetState(kStateDownloadError, failure);
      return;
    }
    if (!staging_tree.MakeFolders(FolderOf(staged_relative))) {
      host_.SetState(kStateDownloadError, "Unable to create folder " + FolderOf(staged));
      return;
    }
    // The record names the entry before any byte of it is staged.
    std::string& identity = staged_entries[file.name];
    const std::string wanted = EntryIdentity(file.server_sha256, file.server_crc, file.server_size);
    if (identity != wanted) {
      identity = wanted;
      failure = WriteStagedEntries(staging, staged_entries);
      if (!failure.empty()) {
        host_.SetState(kStateDownloadError, failure);
        return;
      }
    }
    // Without waiting: a pipe in the staged copy's place would hold the
    // job until someone reads it.
    const int fd = staging_tree.Open(staged_relative, O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK, 0644);
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0) {
      failure = "Unable to open " + staged + ": " + std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
      failure = staged + " is not a regular file (remove it)";
    }
    if (!failure.empty()) {
      if (fd >= 0) ::close(fd);
      host_.SetState(kStateDownloadError, failure);
      return;
    }
    TransferMeter& meter = host_.Meter();
    meter.StartFile(info.st_size, std::stoll(file.server_size));
    StagedFileSink sink(meter, host_.Environment().write_staged, fd, file.name);
    failure = host_.Http().Get(url, meter.FileBase(), sink, meter.FileSize() - meter.FileBase());
    // A part the server cannot continue (it holds fewer bytes than the part)
    // would fail the same way on every run: start that file over next time.
    if (!failure.empty() && meter.FileBase() > 0 && host_.Http().LastStatus() == kRangeNotSatisfiable) {
      (void)!::ftruncate(fd, 0);
    }
    ::close(fd);
    // A part cut by a full disk keeps the disk full, so nothing else (the
    // update log, the next run's manifest) could be written: it goes.
    if (DiskFull(sink.WriteError()) && staging_tree.Remove(staged_relative)) {
      failure += "; the partial file was removed to free the space";
    }
    if (!failure.empty()) {
      host_.SetState(kStateDownloadError, failure);
      return;
    }
  }
  host_.SetState(kStateDownloaded, "");
}

}  // namespace tarvik::updater
