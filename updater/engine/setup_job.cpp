// The setup generation job. The setup file is built beside the chosen name
// and renamed over it only when complete, so a failure (a full disk
// included) never leaves a half-written file under that name; the
// temporary folder is removed on every path.
#include "updater/engine/setup_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "updater/engine/progress_texts.h"
#include "updater/install/file_tree.h"
#include "updater/setup/setup_archive.h"

namespace tarvik::updater {
namespace {

// Builds a setup file from the planned files in four stages: pack them into an archive, check it,
// split it into blocks, then append the blocks, a record and a trailer to a copy of the template.
// Run starts with a success outcome, and the stages replace it with an error state and text before
// they return early. An abort leaves as an exception instead, so cleanup rests on destructors. The
// overall bar gives each of packing, checking with splitting, and writing one third.
constexpr int kMaxTempFolders = 10000;

// Closes a descriptor and, unless kept, deletes the file it was made for.
class ScratchFile {
 public:
  // An empty object owns nothing. WriteSetup sets the path only after the file exists, and clears
  // it after the rename so that the destructor then only closes the descriptor.
  ScratchFile() = default;
  ~ScratchFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  int fd = -1;
  std::string path;
};

// Removes the job's temporary folder however the job ends.
class TempFolderGuard {
 public:
  // Holds a reference, not a copy, because the guard is made before MakeTempFolder has chosen the
  // folder's name. An empty name means there is nothing to remove.
  explicit TempFolderGuard(std::string& folder) : folder_(folder) {}
  ~TempFolderGuard() {
    if (!folder_.empty()) RemoveTree(folder_);
    folder_.clear();
  }
  TempFolderGuard(const TempFolderGuard&) = delete;
  TempFolderGuard& operator=(const TempFolderGuard&) = delete;

 private:
  std::string& folder_;
};

// Copies from the current position of one descriptor to the other until end of file, in pieces of
// up to 1 MB. On failure `copied` counts just the pieces written in full.
bool CopyInto(int from, int to, int64_t& copied) {
  std::vector<char> buffer(1 << 20);
  copied = 0;
  while (true) {
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    // A signal can interrupt the read before any data arrives; that is no error, so the read is
    // repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!WriteAll(to, buffer.data(), static_cast<size_t>(got))) return false;
    copied += got;
  }
}

}  // namespace

// The job keeps references to the host, its settings, its plan and the order, so all of them must
// outlive it.
SetupJob::SetupJob(JobHost& host, SetupOrder& order)
    : host_(host), settings_(host.Settings()), plan_(host.Plan()), setup_(order) {}

bool SetupJob::MakeTempFolder(std::string& failure) {
  std::string base = settings_.TempBase;
  if (base.empty()) {
    std::error_code error;
    base = std::filesystem::temp_directory_path(error).string();
    // The failed call returns an empty path; the fallback keeps `base` non-empty for the back()
    // below.
    if (error) base = "/tmp";
  }
  if (base.back() != '/') base += '/';
  base += "UpdaterTemp/";
  // A shared temporary folder: the base must be this user's own folder, not
  // a link someone else prepared.
  ::mkdir(base.c_str(), 0700);
  struct stat info;
  const std::string base_itself = base.substr(0, base.size() - 1);  // a trailing "/" would follow a link
  // The result of mkdir is not looked at, since the folder usually exists already. What counts is
  // this test: lstat does not follow a link, so a link fails S_ISDIR even if it leads to a folder.
  if (::lstat(base_itself.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    failure = "The temporary folder " + base + " is not a folder of this user: remove it or set TMPDIR";
    return false;
  }
  // mkdir either creates the folder or fails, so two runs cannot both take one number. With 0 and
  // 1 present the job gets "UpdaterTemp/2/". An error other than EEXIST would repeat for each
  // number, so it ends the search.
  for (int n = 0; n < kMaxTempFolders; ++n) {
    const std::string folder = base + std::to_string(n) + "/";
    if (::mkdir(folder.c_str(), 0700) == 0) {
      temp_folder_ = folder;
      return true;
    }
    if (errno != EEXIST) break;
  }
  failure = "Unable to create a temporary folder in " + base;
  return false;
}

bool SetupJob::PackRelease(const std::string& archive, std::vector<std::string>& relatives, Outcome& outcome) {
  for (const PlannedFile& file : plan_.files) {
    const std::string relative = LocalRelative(file.name);
    // The release is refused as a whole when one name leaves the application folder or passes
    // through a link, before anything is packed.
    if (!IsContainedRelative(relative) || !LinkOnPath(settings_.AppFolder, relative).empty()) {
      outcome = Outcome(kStateCompressError, "Unable to create Zip file because unable to open file " +
                                        settings_.AppFolder + relative);
      return false;
    }
    relatives.push_back(relative);
  }
  int64_t file_counter = 0;
  const auto total = static_cast<int64_t>(relatives.size());
  PackEvents events;
  // The index refers to `relatives`, whose order is that of the plan. The callbacks use local
  // variables of this function and so must not be called after it returns.
  events.file_start = [&](size_t index) {
    ++file_counter;
    host_.FileText(CountedText(relatives[index], file_counter, total, host_.OfWord()));
  };
  events.file_percent = [this](int percent) { host_.FileProgress(percent, 100); };
  // A percentage out of 300 fills the first third of the overall bar.
  events.total_percent = [this](int percent) { host_.OverallProgress(percent, 300); };
  events.cancelled = [this] { return host_.Stopping(); };
  std::string skipped;
  const std::string failure = PackArchive(settings_.AppFolder, relatives, archive, events, skipped);
  // Tested before `failure` is looked at, so a stopped job leaves by the exception and not with a
  // compress error.
  host_.AbortTest();
  if (!failure.empty()) {
    outcome = Outcome(kStateCompressError, failure);
    return false;
  }
  return true;
}

bool SetupJob::WriteSetup(const std::vector<std::string>& parts, Outcome& outcome) {
  const std::string& output = setup_.OutputPath;
  const int source = ::open(setup_.TemplatePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) {
    outcome = Outcome(kStateSetupError, "Unable to open file " + setup_.TemplatePath);
    return false;
  }
  ScratchFile target;
  // The scratch file lies in the output's own folder, because rename cannot move a file to another
  // file system. mkostemp replaces the six X in place, so `name` then holds the real path.
  std::string name = output + ".XXXXXX";
  if (ForceFolders(FolderOf(output))) {
    target.fd = ::mkostemp(name.data(), O_CLOEXEC);
  }
  if (target.fd < 0) {
    ::close(source);
    outcome = Outcome(kStateSetupError, "Unable to create file " + output);
    return false;
  }
  target.path = name;
  int64_t length = 0;
  const bool copied = CopyInto(source, target.fd, length);
  ::close(source);
  const auto write_failure = [&] {
    outcome = Outcome(kStateSetupError, "Unable to write file " + output + ": " + std::strerror(errno));
    return false;
  };
  if (!copied) return write_failure();

  const int64_t n = static_cast<int64_t>(parts.size());
  // Blocks from an earlier use of the same order would otherwise stay in the record.
  setup_.Record.blocks.clear();
  // `length` is the size written so far and thus the offset of the next block. After a 1000-byte
  // template, parts of 500 and 300 bytes are recorded as {1000, 500} and {1500, 300}, and `length`
  // ends at 1800.
  for (int64_t k = 1; k <= n; ++k) {
    host_.AbortTest();
    const std::string& part = parts[static_cast<size_t>(k - 1)];
    const int in = ::open(part.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
      outcome = Outcome(kStateSetupError, "Unable to open file " + part);
      return false;
    }
    int64_t part_length = 0;
    const bool appended = CopyInto(in, target.fd, part_length);
    ::close(in);
    if (!appended) return write_failure();
    // Must come before the casts below, which would silently cut off larger values.
    if (length + part_length > UINT32_MAX) {
      outcome = Outcome(kStateSetupError, "The setup file would be larger than 4 GB: it cannot hold this release");
      return false;
    }
    setup_.Record.blocks.push_back({static_cast<uint32_t>(length), static_cast<uint32_t>(part_length)});
    length += part_length;
    ::unlink(part.c_str());
    // The part just copied is already deleted, so the blocks do not take up disk space twice. With
    // 4 parts the bar goes from 9 to 12 of 12; -1 keeps the maximum set by Steps.
    host_.OverallProgress(2 * n + k, -1);
  }
  std::string failure;
  const std::string record = EncodeSetupRecord(setup_.Record, failure);
  // An empty result is the sign of failure, with the reason in `failure`.
  if (record.empty()) {
    outcome = Outcome(kStateSetupError, failure);
    return false;
  }
  // The trailer holds the length before the record is added, which is the offset where the record
  // begins.
  const std::string trailer = EncodeSetupTrailer(static_cast<uint32_t>(length));
  if (length + static_cast<int64_t>(record.size()) > UINT32_MAX) {
    outcome = Outcome(kStateSetupError, "The setup file would be larger than 4 GB: it cannot hold this release");
    return false;
  }
  // mkostemp creates the file for its owner alone, so the mode is widened here. fsync comes before
  // the rename, so that the final name does not appear ahead of the data on disk.
  if (!WriteAll(target.fd, record.data(), record.size()) || !WriteAll(target.fd, trailer.data(), trailer.size()) ||
      ::fchmod(target.fd, 0755) != 0 || ::fsync(target.fd) != 0) {
    return write_failure();
  }
  // The last point at which an abort leaves an existing output file as it was; the rename replaces
  // it in one step.
  host_.AbortTest();
  if (::rename(target.path.c_str(), output.c_str()) != 0) {
    outcome = Outcome(kStateSetupError, "Unable to create file " + output + ": " + std::strerror(errno));
    return false;
  }
  target.path.clear();
  return true;
}

void SetupJob::Run() {
  Outcome outcome{kStateSetupGenerated, ""};
  {
    // The inner block ends the guard's life before the final state is set. If Steps throws, the
    // guard still removes the folder and no state is set here.
    TempFolderGuard guard(temp_folder_);
    Steps(outcome);
  }
  // Reported once the temporary folder and any scratch output are gone.
  host_.SetState(outcome.first, outcome.second);
}

void SetupJob::Steps(Outcome& outcome) {
  host_.BeginTransfer(kStateCompressing);

  std::string failure;
  if (!MakeTempFolder(failure)) {
    outcome = Outcome(kStateCompressError, failure);
    return;
  }
  struct stat info;
  // Checked before packing, so a missing template does not cost the time of a whole compression.
  if (::stat(setup_.TemplatePath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    outcome = Outcome(kStateCompressError, "Unable to open file " + setup_.TemplatePath);
    return;
  }
  // The texts are refused before any work when they do not fit the record.
  if (EncodeSetupRecord(setup_.Record, failure).empty()) {
    outcome = Outcome(kStateCompressError, failure);
    return;
  }

  const std::string archive = temp_folder_ + "UpdaterTemp.zip";
  std::vector<std::string> relatives;
  if (!PackRelease(archive, relatives, outcome)) return;
  struct stat packed;
  if (::stat(archive.c_str(), &packed) != 0) {
    outcome = Outcome(kStateCompressError, "Unable to create Zip file");
    return;
  }
  // Rounds up: an archive of 5 MB in blocks of 2 MB needs 3. The limit is tested before any block
  // file is written.
  const int64_t blocks = (packed.st_size + kSetupBlockSize - 1) / kSetupBlockSize;
  if (blocks > static_cast<int64_t>(kSetupMaxBlocks)) {
    outcome = Outcome(kStateCompressError, "The release packs into " + std::to_string(blocks) +
                                      " blocks of 2 MB; a setup holds at most " + std::to_string(kSetupMaxBlocks));
    return;
  }

  host_.SetState(kStateCheckingCompression, "");
  host_.AbortTest();
  host_.OverallProgress(100, 300);
  int64_t total_size = 0;
  if (!CheckArchive(archive, total_size)) {
    outcome = Outcome(kStateCompressionCheckError, "Zip file is corrupted");
    return;
  }
  // The record keeps the size in 32 signed bits, so the limit must be tested before the cast.
  if (total_size > INT32_MAX) {
    outcome = Outcome(kStateCompressionCheckError, "The release is larger than 2 GB: a setup cannot record its size");
    return;
  }
  setup_.Record.total_size = static_cast<int32_t>(total_size);
  std::vector<std::string> parts;
  failure = SplitArchive(archive, temp_folder_ + "UpdaterTemp.", kSetupBlockSize, parts);
  if (!failure.empty()) {
    outcome = Outcome(kStateCompressionCheckError, failure);
    return;
  }
  host_.AbortTest();

  const int64_t n = static_cast<int64_t>(parts.size());
  host_.SetState(kStateGeneratingSetup, "");
  // The same two thirds as 200 of 300, but counted in parts from here on, so that WriteSetup can
  // advance by one for each part.
  host_.OverallProgress(2 * n, 3 * n);
  host_.AbortTest();
  // The return value is not needed: on failure `outcome` already holds the state and its text.
  WriteSetup(parts, outcome);
}

}  // namespace tarvik::updater
