// libzip packing, checking and splitting of the setup archive.
#include "updater/setup/setup_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "updater/install/file_tree.h"

namespace tarvik::updater {
namespace {

// Packs files into a zip archive, reads an archive back in full to check it, and cuts one into
// numbered parts. PackArchive first queues folders and files while adding up sizes; libzip does
// the reading and compressing in zip_close, during which Progress turns its fraction into events
// and the cancel callback is polled. The archive passes between the steps by path alone. The
// ending is compared without regard to case, so "A.CRY" is stored and not deflated.
bool StoredUncompressed(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
  return tail == ".cry";
}

// Maps libzip's overall fraction to file starts and per-file percentages
// through the files' sizes (libzip writes the entries in the order added).
struct Progress {
  const PackEvents* events;
  std::vector<int64_t> ends;  // cumulative sizes
  size_t current = SIZE_MAX;
  int file_percent = -1;
  int total_percent = -1;

  // With sizes 100, 0 and 300, `ends` holds 100, 100, 400. A fraction of 0.25 gives done = 100,
  // which passes the first two files and lands on index 2 at 0 percent; 0.5 gives done = 200, so
  // (200 - 100) * 100 / 300 = 33 percent.
  void At(double fraction) {
    const int64_t total = ends.empty() ? 0 : ends.back();
    const auto done = static_cast<int64_t>(fraction * static_cast<double>(total));
    size_t index = 0;
    while (index + 1 < ends.size() && ends[index] <= done) ++index;
    if (!ends.empty() && index != current) {
      // Several small files may be passed between two calls, so each index since the last reported
      // one gets its start event.
      for (size_t i = current == SIZE_MAX ? 0 : current + 1; i <= index; ++i) {
        if (events->file_start) events->file_start(i);
      }
      current = index;
      file_percent = -1;
    }
    if (!ends.empty()) {
      const int64_t start = index == 0 ? 0 : ends[index - 1];
      const int64_t size = ends[index] - start;
      // An empty file counts as finished, which also avoids a division by zero.
      const int percent = size <= 0 ? 100 : static_cast<int>(std::clamp<int64_t>((done - start) * 100 / size, 0, 100));
      if (percent != file_percent && events->file_percent) events->file_percent(percent);
      file_percent = percent;
    }
    const int percent = static_cast<int>(fraction * 100);
    if (percent != total_percent && events->total_percent) events->total_percent(percent);
    total_percent = percent;
  }
};

}  // namespace

// Padded to at least three digits, so the names sort in order up to 999: number 7 appends "007",
// number 1000 appends "1000".
std::string PartName(const std::string& prefix, size_t number) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%03zu", number);
  return prefix + digits;
}

std::string PackArchive(const std::string& root, const std::vector<std::string>& relatives,
                        const std::string& archive, const PackEvents& events, std::string& skipped) {
  skipped.clear();
  int error = 0;
  // With ZIP_EXCL an existing archive makes the open fail, and the return below leaves that file
  // untouched.
  zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
  if (zip == nullptr) return "Unable to create Zip file";
  Progress progress{&events, {}};
  std::set<std::string> folders;
  int64_t sum = 0;
  std::string failure;
  for (size_t i = 0; i < relatives.size() && failure.empty(); ++i) {
    const std::string& relative = relatives[i];
    // Each parent folder gets an entry of its own once, outermost first, which can carry its
    // permissions: "a/b/c" adds "a/" and then "a/b/".
    for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1)) {
      const std::string folder = relative.substr(0, slash + 1);
      if (!folders.insert(folder).second) continue;
      struct stat info;
      const zip_int64_t index = zip_dir_add(zip, folder.c_str(), ZIP_FL_ENC_UTF_8);
      if (index < 0) failure = "Unable to create Zip file";
      else if (::lstat((root + folder).c_str(), &info) == 0)
        zip_file_set_external_attributes(zip, index, 0, ZIP_OPSYS_UNIX, (S_IFDIR | (info.st_mode & 07777)) << 16);
    }
    const std::string path = root + relative;
    struct stat info;
    // Looked at without waiting: a pipe in a release file's place would
    // hold the packing until someone writes to it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      if (fd >= 0) ::close(fd);
      skipped = path;
      failure = "Unable to create Zip file because unable to open file " + path;
      break;
    }
    ::close(fd);
    zip_source_t* source = zip_source_file(zip, path.c_str(), 0, -1);
    const zip_int64_t index =
        source == nullptr ? -1 : zip_file_add(zip, relative.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      // zip_file_add takes over the source only on success, so a refused one must be freed here.
      if (source != nullptr) zip_source_free(source);
      failure = "Unable to create Zip file";
      break;
    }
    zip_set_file_compression(zip, index, StoredUncompressed(relative) ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    // The upper 16 bits of the external attributes hold the Unix file type and permissions.
    zip_file_set_external_attributes(zip, index, 0, ZIP_OPSYS_UNIX, (S_IFREG | (info.st_mode & 07777)) << 16);
    sum += info.st_size;
    progress.ends.push_back(sum);
  }
  if (!failure.empty()) {
    zip_discard(zip);
    ::unlink(archive.c_str());
    return failure;
  }
  // Both callbacks run inside zip_close and receive pointers to `progress` and `events`, which
  // must therefore live until it returns.
  zip_register_progress_callback_with_state(
      zip, 0.001, [](zip_t*, double fraction, void* state) { static_cast<Progress*>(state)->At(fraction); }, nullptr,
      &progress);
  zip_register_cancel_callback_with_state(
      zip,
      [](zip_t*, void* state) {
        const PackEvents* pack = static_cast<const PackEvents*>(state);
        return pack->cancelled && pack->cancelled() ? 1 : 0;
      },
      nullptr, const_cast<PackEvents*>(&events));
  if (zip_close(zip) != 0) {
    // The failed close is told apart by asking the caller's function again, so it must go on
    // answering true after a cancel for the text to be "Cancelled".
    const bool cancelled = events.cancelled && events.cancelled();
    zip_discard(zip);
    ::unlink(archive.c_str());
    return cancelled ? "Cancelled" : "Unable to create Zip file";
  }
  return "";
}

// Decompresses the entry and drops the data. libzip checks the CRC when the end is reached, so a
// damaged entry ends in a negative count and not 0; the byte total must match the recorded size as
// well.
bool EntryReadsBack(zip_t* zip, uint64_t index, uint64_t size) {
  zip_file_t* file = zip_fopen_index(zip, index, 0);
  if (file == nullptr) return false;
  static thread_local char buffer[1 << 16];
  uint64_t read_total = 0;
  zip_int64_t got = 0;
  while ((got = zip_fread(file, buffer, sizeof buffer)) > 0) read_total += static_cast<uint64_t>(got);
  zip_fclose(file);
  return got == 0 && read_total == size;
}

bool CheckArchive(const std::string& archive, int64_t& total_size) {
  total_size = 0;
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (zip == nullptr) return false;
  bool whole = true;
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count && whole; ++i) {
    zip_stat_t stat;
    whole = zip_stat_index(zip, i, 0, &stat) == 0 && EntryReadsBack(zip, i, stat.size);
    if (whole) total_size += static_cast<int64_t>(stat.size);
  }
  zip_discard(zip);
  return whole;
}

std::string SplitArchive(const std::string& archive, const std::string& prefix, uint32_t part_size,
                         std::vector<std::string>& parts) {
  parts.clear();
  const int in = ::open(archive.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return "Unable to open file " + archive;
  std::vector<char> buffer(1 << 20);
  std::string failure;
  bool more = true;
  while (more && failure.empty()) {
    const std::string part = PartName(prefix, parts.size() + 1);
    const int out = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
      failure = "Unable to create file " + part;
      break;
    }
    uint32_t written = 0;
    while (written < part_size) {
      // The request is capped at what the part still lacks, so a part never exceeds part_size.
      const ssize_t got = ::read(in, buffer.data(), std::min<size_t>(buffer.size(), part_size - written));
      if (got < 0) {
        failure = "Unable to read file " + archive;
        break;
      }
      if (got == 0) {
        more = false;
        break;
      }
      if (!WriteAll(out, buffer.data(), static_cast<size_t>(got))) {
        failure = "Unable to write file " + part;
        break;
      }
      written += static_cast<uint32_t>(got);
    }
    ::close(out);
    // With 200 bytes and a part size of 100, the end shows only when the third part gets no data,
    // and that empty file is removed. 250 bytes give parts of 100, 100 and 50.
    if (written == 0 && failure.empty()) {
      ::unlink(part.c_str());
      break;
    }
    // A part cut short by a failure is listed too, so after an error `parts` also names the
    // incomplete file.
    parts.push_back(part);
  }
  ::close(in);
  if (failure.empty()) ::unlink(archive.c_str());
  return failure;
}

}  // namespace tarvik::updater
