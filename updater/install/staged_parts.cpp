// The staged-entry record: one line per staged copy, the identity, a tab,
// the relative path (which holds no control character, so the last tab
// ends the identity).
#include "updater/install/staged_parts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "updater/install/file_tree.h"

namespace tarvik::updater {
namespace {

constexpr size_t kMaxRecordBytes = 16u << 20;

}  // namespace

std::string EntryIdentity(const std::string& sha256, const std::string& crc, const std::string& size) {
  // The prefix keeps the two kinds apart: an entry recorded by crc and size does not match once
  // the manifest gives it a SHA-256.
  return sha256.empty() ? "crc " + crc + " sz " + size : "sha256 " + sha256;
}

std::map<std::string, std::string> ReadStagedEntries(const std::string& staging) {
  std::map<std::string, std::string> entries;
  const int fd = ::open((staging + kStagedEntriesName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return entries;
  std::string text;
  char buffer[1 << 14];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Ends at the end of the file, at a read error, or before the text would pass 16 MiB.
    if (got <= 0 || text.size() + static_cast<size_t>(got) > kMaxRecordBytes) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const size_t tab = line.rfind('\t');
    // A line without a tab or with nothing after it is skipped. When a path occurs twice, the
    // later line wins.
    if (tab != std::string::npos && tab + 1 < line.size()) entries[line.substr(tab + 1)] = line.substr(0, tab);
    start = end + 1;
  }
  return entries;
}

std::string WriteStagedEntries(const std::string& staging, const std::map<std::string, std::string>& entries) {
  std::string text;
  // The map iterates in path order, so equal entries give the same text whatever order they were
  // added in.
  for (const auto& [name, identity] : entries) text += identity + "\t" + name + "\n";
  return WriteFileAtomically(staging + kStagedEntriesName, text);
}

}  // namespace tarvik::updater
