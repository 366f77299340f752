// Data files on POSIX: opened without blocking, checked with fstat, read
// until the end or the limit.
#include "platform/data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarvik::platform {

DataFileRead ReadDataFile(const std::string& path, size_t limit, std::vector<uint8_t>& bytes) {
  bytes.clear();
  // O_NONBLOCK: a FIFO of that name must not hold the caller until someone
  // writes to it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? DataFileRead::kMissing : DataFileRead::kUnreadable;
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return DataFileRead::kUnreadable;
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return DataFileRead::kNotRegular;
  }
  const size_t size = info.st_size > 0 ? static_cast<size_t>(info.st_size) : 0;
  const size_t expected = size < limit ? size : limit;
  std::vector<uint8_t> read(limit);
  size_t done = 0;
  bool failed = false;
  while (done < limit) {
    const ssize_t n = ::read(fd, read.data() + done, limit - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  // A read error, or a file that ended before the size it had when opened.
  if (failed || done < expected) return DataFileRead::kUnreadable;
  read.resize(done);
  bytes = std::move(read);
  return DataFileRead::kRead;
}

}  // namespace tarvik::platform
