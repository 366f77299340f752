// The accepted-release record: one line, the publication time in decimal.
#include "updater/release/release_order.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "updater/install/file_tree.h"
#include "updater/release/manifest.h"

namespace tarvik::updater {
namespace {

// Keeps the publication time of the accepted release in a small file and weighs an offered release
// against it. ReadAcceptedRelease supplies the accepted time that RollbackRefusal compares, with
// -1 standing for no known time on either side; RecordAcceptedRelease writes the line that the
// reader takes back. Failures come back as text, and an empty text means success.
constexpr size_t kMaxRecordBytes = 64;

// The stamp 86400 gives "1970-01-02 00:00:00 UTC"; one whose year does not fit std::tm is shown as
// its plain number.
std::string UtcText(int64_t stamp) {
  const std::time_t time = static_cast<std::time_t>(stamp);
  std::tm utc{};
  char text[40];
  if (gmtime_r(&time, &utc) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc) == 0) {
    return std::to_string(stamp);
  }
  return text;
}

}  // namespace

std::string ReadAcceptedRelease(const std::string& app_folder, int64_t& published) {
  published = -1;
  const std::string path = app_folder + kAcceptedReleaseName;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? "" : "Unable to read " + path + ": " + std::strerror(errno);
  char buffer[kMaxRecordBytes];
  ssize_t got;
  do {
    got = ::read(fd, buffer, sizeof buffer);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  // A failed read becomes an empty text, which DecimalValue rejects, so it is reported as a
  // damaged record and not taken for a missing one.
  std::string text(buffer, got > 0 ? static_cast<size_t>(got) : 0);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (!DecimalValue(text, 18, published)) {
    return "The record of the accepted release " + path + " is damaged (remove it to accept the server's release)";
  }
  return "";
}

std::string RecordAcceptedRelease(const std::string& app_folder, int64_t published) {
  return WriteFileAtomically(app_folder + kAcceptedReleaseName, std::to_string(published) + "\n");
}

std::string RollbackRefusal(int64_t offered, int64_t accepted) {
  // With 200 accepted, 200 and 300 pass while 199 and -1 are refused; with nothing accepted, every
  // offer passes.
  if (accepted < 0 || offered >= accepted) return "";
  const std::string when = offered < 0 ? "carries no publication time" : "was published " + UtcText(offered);
  return "The server's release " + when + ", before the release this installation already accepted (published " +
         UtcText(accepted) + "); an older release is never installed over a newer one";
}

}  // namespace tarvik::updater
