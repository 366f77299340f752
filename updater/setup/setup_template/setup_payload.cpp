// Reading, checking and extracting a generated setup's payload.
#include "updater/setup/setup_template/setup_payload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "updater/install/file_tree.h"
#include "updater/setup/setup_archive.h"

namespace tarvik::setup {
namespace {

constexpr size_t kChunk = 1 << 16;

// Fills the whole buffer or returns false. pread may deliver less than asked, so the loop advances
// through the buffer and the file together; reaching the end of the file early counts as failure.
bool ReadAt(int fd, void* data, size_t size, off_t at) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = ::pread(fd, bytes, size, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<size_t>(got);
    at += got;
  }
  return true;
}

}  // namespace

// Folder entries end in "/", so one trailing slash is removed before the containment check.
// Backslashes are refused outright.
bool SafeEntryName(const std::string& name) {
  if (name.empty() || name.find('\\') != std::string::npos) return false;
  return updater::IsContainedRelative(name.back() == '/' ? name.substr(0, name.size() - 1) : name);
}

// Also cleans up after an Open that failed halfway. The zip handle works on a duplicate
// descriptor, so both it and archive_fd_ have to be released.
Payload::~Payload() {
  if (zip_ != nullptr) zip_discard(zip_);
  if (archive_fd_ >= 0) ::close(archive_fd_);
}

// Works from the end of the file forwards: trailer, record, blocks, then the joined zip's
// directory. Meant to be called once on a new object, since entries_ is appended to and the
// handles are overwritten.
std::string Payload::Open(const std::string& path, const std::string& name) {
  const std::string damaged = "The setup file " + name + " is damaged or incomplete and is refused: copy it again";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "Unable to open file " + path + ": " + std::strerror(errno);
  struct stat info;
  unsigned char trailer[updater::kSetupTrailerSize];
  std::string record(updater::kSetupRecordSize, '\0');
  std::string failure;
  // The size test comes first so that the trailer's position cannot be negative: anything under
  // 6976 bytes is refused.
  if (::fstat(fd, &info) != 0 || info.st_size < static_cast<off_t>(updater::kSetupRecordSize + sizeof trailer) ||
      !ReadAt(fd, trailer, sizeof trailer, info.st_size - static_cast<off_t>(sizeof trailer))) {
    ::close(fd);
    return damaged;
  }
  const uint64_t record_at = updater::DecodeSetupTrailer(trailer);
  // The record must end exactly where the trailer begins. In a file of 1,006,976 bytes the only
  // accepted offset is 1,000,000. The 64-bit sum cannot wrap.
  if (record_at + updater::kSetupRecordSize + sizeof trailer != static_cast<uint64_t>(info.st_size) ||
      !ReadAt(fd, record.data(), record.size(), static_cast<off_t>(record_at)) ||
      !updater::DecodeSetupRecord(record, record_, failure) || record_.blocks.empty()) {
    ::close(fd);
    return damaged;
  }
  // The blocks joined in an unnamed file: nothing is left behind.
  std::string folder = "/tmp";
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') folder = tmp;
  archive_fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (archive_fd_ < 0) {
    ::close(fd);
    return "Unable to create a temporary file in " + folder + ": " + std::strerror(errno);
  }
  std::vector<char> buffer(kChunk);
  for (const auto& block : record_.blocks) {
    // Blocks must end at or before the record. The sum is widened because in 32 bits an offset of
    // 4294967295 plus a length of 2 would wrap to 1 and pass.
    if (static_cast<uint64_t>(block.offset) + block.length > record_at) {
      ::close(fd);
      return damaged;
    }
    for (uint64_t done = 0; done < block.length;) {
      // The last piece is cut to what remains: a block of 150,000 bytes is copied as 65,536,
      // 65,536 and 18,928.
      const size_t size = static_cast<size_t>(std::min<uint64_t>(buffer.size(), block.length - done));
      if (!ReadAt(fd, buffer.data(), size, static_cast<off_t>(block.offset + done)) ||
          !updater::WriteAll(archive_fd_, buffer.data(), size)) {
        ::close(fd);
        return damaged;
      }
      done += size;
    }
  }
  ::close(fd);
  int error = 0;
  // libzip takes over the descriptor it is given, so it gets a duplicate and archive_fd_ remains
  // this object's to close.
  zip_ = zip_fdopen(::dup(archive_fd_), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (zip_ == nullptr) return damaged;
  const zip_int64_t count = zip_get_num_entries(zip_, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_stat_index(zip_, i, 0, &stat) != 0 || zip_file_get_external_attributes(zip_, i, 0, &system, &attributes) != 0)
      return damaged;
    PayloadEntry entry;
    entry.name = stat.name;
    entry.size = stat.size;
    entry.folder = !entry.name.empty() && entry.name.back() == '/';
    // Entries made on Unix keep their mode in the upper 16 bits: 0x81ED0000 gives 0100755, a
    // regular file with mode 0755. Other systems' attributes are not read as a mode.
    const uint32_t unix_mode = system == ZIP_OPSYS_UNIX ? attributes >> 16 : 0;
    const uint32_t kind = unix_mode & S_IFMT;
    if (!SafeEntryName(entry.name)) return "The setup holds the entry \"" + entry.name + "\" that would leave the target folder: it is refused";
    // A missing type is accepted; otherwise it must agree with the trailing slash, which shuts out
    // symbolic links and devices.
    if (kind != 0 && kind != (entry.folder ? S_IFDIR : S_IFREG))
      return "The setup holds the entry \"" + entry.name + "\" that is not a plain file or folder: it is refused";
    // Only the permission bits are kept, so set-user-ID, set-group-ID and sticky bits are dropped.
    entry.mode = unix_mode & 0777;
    if (entry.mode == 0) entry.mode = entry.folder ? 0755 : 0644;
    // Each archive entry is either added here or ends Open, so an index into entries_ is also the
    // libzip index. Verify and Extract rely on this.
    entries_.push_back(entry);
  }
  const std::string conflict = EntrySetConflict(entries_);
  if (!conflict.empty()) return conflict;
  const std::string& wizard = record_.wizard_path;
  if (!wizard.empty() && (!SafeEntryName(wizard) || wizard.back() == '/')) {
    return "The setup names the wizard \"" + wizard + "\" outside the installation: it is refused";
  }
  return "";
}

std::string Payload::Verify(const std::atomic<bool>& stop) {
  for (size_t i = 0; i < entries_.size(); ++i) {
    // The stop flag is looked at between entries, so a large entry is read to its end first.
    if (stop) return "Stopped";
    if (!entries_[i].folder && !updater::EntryReadsBack(zip_, i, entries_[i].size)) {
      return "The setup's entry " + entries_[i].name + " is damaged: the setup is refused";
    }
  }
  return "";
}

std::string Payload::Extract(const std::string& target, const std::atomic<bool>& stop,
                             const std::function<void(uint64_t, uint64_t)>& progress) {
  TargetInstall install(target, entries_);
  std::string failure = install.Survey();
  if (!failure.empty()) return failure;
  uint64_t total = 0, done = 0;
  for (const auto& entry : entries_) total += entry.size;
  std::vector<char> buffer(kChunk);
  // Passed to Install as the way to fill one file: it copies entry `index` to the descriptor `out`
  // and returns "" or the fault.
  const auto write = [&](size_t index, int out) -> std::string {
    const PayloadEntry& entry = entries_[index];
    zip_file_t* file = zip_fopen_index(zip_, index, 0);
    if (file == nullptr) return "The setup's entry " + entry.name + " is damaged: the setup is refused";
    std::string fault;
    zip_int64_t got = 0;
    // A stop leaves the loop with `got` not negative, so this function returns ""; the predicate
    // given to Install is what reports the stop.
    while (!stop && (got = zip_fread(file, buffer.data(), buffer.size())) > 0) {
      if (!updater::WriteAll(out, buffer.data(), static_cast<size_t>(got))) {
        fault = "Unable to write file " + target + "/" + entry.name + ": " + std::strerror(errno);
        break;
      }
      done += static_cast<uint64_t>(got);
      if (progress) progress(done, total);
    }
    zip_fclose(file);
    // A negative count is a read or CRC error from libzip. An earlier write fault keeps its own
    // message.
    if (fault.empty() && got < 0) fault = "The setup's entry " + entry.name + " is damaged: the setup is refused";
    return fault;
  };
  failure = install.Install(write, [&stop] { return stop.load(); });
  if (!failure.empty()) {
    if (stop) return "Stopped: nothing was installed in " + target;
    return failure + "; nothing was installed in " + target;
  }
  // Brings the display to 100 percent even when all entries are empty and the loop never reported
  // anything.
  if (progress) progress(total, total);
  return "";
}

}  // namespace tarvik::setup
