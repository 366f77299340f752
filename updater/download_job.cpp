// The download job: fetches every planned file that is not staged yet into
// the staging folder, continuing a partial copy with a byte range.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "updater/file_tree.h"
#include "updater/install_transaction.h"
#include "updater/worker.h"

namespace tarvik::updater {
namespace {

constexpr long kRangeNotSatisfiable = 416;

}  // namespace

// Appends a transfer's body to the staged copy; a server that ignores the
// byte range makes it start over from an empty file.
class clsThread::StagedFileSink : public HttpSink {
 public:
  StagedFileSink(clsThread* worker, int fd) : worker_(worker), fd_(fd) {}
  bool Restart() override {
    if (::ftruncate(fd_, 0) != 0) return false;
    worker_->done_bytes_ -= worker_->file_base_;
    worker_->file_base_ = 0;
    return true;
  }
  void Begin(int64_t) override { worker_->WorkBegin(worker_->file_total_); }
  bool Write(const char* data, size_t size) override {
    while (size > 0) {
      const ssize_t written = ::write(fd_, data, size);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
      data += written;
      size -= static_cast<size_t>(written);
    }
    return true;
  }
  void Progress(int64_t received) override { worker_->WorkProgress(received); }
  void End() override { worker_->WorkEnd(); }

 private:
  clsThread* worker_;
  int fd_;
};

void clsThread::DownloadJob() {
  BeginTransfer(kStateDownloading);

  file_counter_ = static_cast<int64_t>(to_install_.size() - to_download_.size());
  const std::string total = std::to_string(to_install_.size());
  for (size_t index : to_download_) {
    AbortTest();
    const PlannedFile& file = files_[index];
    ++file_counter_;
    FileText(file.name + " (" + std::to_string(file_counter_) + " of " + total + ")");
    const std::string staged = StagingPath(file.name);
    const std::string url = base_url_ + EncodeUrlPath(file.name);
    if (!ForceFolders(FolderOf(staged))) {
      SetState(kStateDownloadError, "Unable to create folder " + FolderOf(staged));
      return;
    }
    const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0) {
      const std::string failure = "Unable to open " + staged + ": " + std::strerror(errno);
      if (fd >= 0) ::close(fd);
      SetState(kStateDownloadError, failure);
      return;
    }
    file_base_ = info.st_size;
    file_total_ = std::stoll(file.server_size);
    StagedFileSink sink(this, fd);
    const std::string failure = http_.Get(url, file_base_, sink);
    // A part the server cannot continue (it holds fewer bytes than the part)
    // would fail the same way on every run: start that file over next time.
    if (!failure.empty() && file_base_ > 0 && http_.LastStatus() == kRangeNotSatisfiable) (void)!::ftruncate(fd, 0);
    ::close(fd);
    if (!failure.empty()) {
      SetState(kStateDownloadError, failure);
      return;
    }
  }
  SetState(kStateDownloaded, "");
}

}  // namespace tarvik::updater
