// The check job. The previous manifest (kept in the staging folder) tells
// whether a staged part belongs to the same entry. The installed and the
// staged copies are looked at and opened through folder chains: each
// folder is checked for links once, not once per file below it, and what
// is read is what was checked.
#include "updater/engine/check_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <unordered_map>

#include "updater/engine/progress_texts.h"
#include "updater/install/file_tree.h"
#include "updater/install/folder_chain.h"
#include "updater/install/install_transaction.h"
#include "updater/install/staged_parts.h"
#include "updater/release/fingerprint.h"
#include "updater/release/manifest.h"
#include "updater/release/release_order.h"
#include "updater/release/release_trust.h"

namespace tarvik::updater {
namespace {

constexpr size_t kMaxManifestBytes = 64u << 20;
constexpr size_t kMaxSignatureBytes = 4096;
constexpr char kPreviousManifest[] = "Tmp.xml";

// "ddmmyyhhnn" of a time stamp in local time; "" without one.
std::string ManifestDateText(int64_t stamp) {
  if (stamp < 0) return "";
  const std::time_t time = static_cast<std::time_t>(stamp);
  std::tm local{};
  if (localtime_r(&time, &local) == nullptr) return "";
  char text[16];
  std::strftime(text, sizeof text, "%d%m%y%H%M", &local);
  return text;
}

bool FileExists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Whether the installation holds a release key: "" with `present` set when
// it is a regular file or there is none; a failure text when something
// else (a folder, a link, a file that cannot be looked at) stands there.
std::string ReleaseKeyPresent(const std::string& path, bool& present) {
  struct stat info;
  present = false;
  if (::lstat(path.c_str(), &info) != 0) {
    return errno == ENOENT ? "" : "Unable to read the release key " + path + ": " + std::strerror(errno);
  }
  if (!S_ISREG(info.st_mode)) return "The release key " + path + " is not a regular file";
  present = true;
  return "";
}

std::unordered_set<std::string> LowerSet(const std::vector<std::string>& names) {
  std::unordered_set<std::string> set;
  for (const std::string& name : names) set.insert(LowerCase(name));
  return set;
}

// A descriptor closed when it goes out of scope; -1 holds none.
class OpenCopy {
 public:
  explicit OpenCopy(int fd) : fd_(fd) {}
  ~OpenCopy() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenCopy(const OpenCopy&) = delete;
  OpenCopy& operator=(const OpenCopy&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Opens the copy root + `relative` through `tree` for reading, without
// waiting on a pipe.
int OpenThrough(FolderChain& tree, const std::string& relative) {
  return tree.Open(relative, O_RDONLY | O_NONBLOCK);
}

// Whether the open copy `copy` (-1 when there is none; `path` names it)
// differs from the manifest entry: fingerprint, size and, where the
// manifest gives one, SHA-256.
struct CopyState {
  std::string crc;
  std::string size;
  bool differs;
};
CopyState CompareCopy(const OpenCopy& copy, const std::string& path, const PlannedFile& file) {
  const FileDigest digest =
      copy.fd() < 0 ? FileDigest{} : DigestOpenFile(copy.fd(), path, !file.server_sha256.empty());
  CopyState state;
  state.crc = digest.fingerprint;
  state.size = digest.size < 0 ? "0" : std::to_string(digest.size);
  state.differs = state.crc != file.server_crc || state.size != file.server_size ||
                  (!file.server_sha256.empty() && digest.sha256 != file.server_sha256);
  return state;
}

// The rollback guard of a signed release: refuses a manifest published
// before the one this installation accepted last (state 11), and records a
// newer one (state 12 when that fails). "" or the failure text.
std::string AcceptRelease(const std::string& app_folder, int64_t published, uint8_t& state) {
  int64_t accepted = -1;
  state = kStateParseError;
  std::string failure = ReadAcceptedRelease(app_folder, accepted);
  if (failure.empty()) failure = RollbackRefusal(published, accepted);
  if (failure.empty() && published > accepted) {
    state = kStateCheckError;
    failure = RecordAcceptedRelease(app_folder, published);
  }
  return failure;
}

// Collects a small body in memory; the manifest's transfer moves the
// progress displays, the signature's does not.
class ManifestSink : public HttpSink {
 public:
  // `what` names the answer in the refusal of one past `limit` bytes.
  ManifestSink(TransferMeter* meter, size_t limit, std::string what)
      : meter_(meter), limit_(limit), what_(std::move(what)) {}
  bool Restart() override {
    text_.clear();
    return true;
  }
  void Begin(int64_t expected_size) override {
    if (meter_ != nullptr) meter_->Begin(expected_size);
  }
  bool Write(const char* data, size_t size) override {
    if (text_.size() + size > limit_) return false;
    text_.append(data, size);
    return true;
  }
  std::string WriteFailure() const override {
    return "The " + what_ + " is larger than " + std::to_string(limit_) + " bytes, the most that is accepted";
  }
  void Progress(int64_t received) override {
    if (meter_ != nullptr) meter_->Progress(received);
  }
  void End() override {
    if (meter_ != nullptr) meter_->End();
  }
  std::string& text() { return text_; }

 private:
  TransferMeter* meter_;
  size_t limit_;
  std::string what_;
  std::string text_;
};

}  // namespace

CheckJob::CheckJob(JobHost& host) : host_(host), settings_(host.Settings()), plan_(host.Plan()) {}

void CheckJob::Run() {
  host_.SetState(kStateConnecting, "");
  host_.FileText("");
  host_.FileProgress(0, 0);
  host_.OverallProgress(0, 0);
  host_.Meter().ResetSpeed();
  host_.AbortTest();
  plan_.files.clear();
  plan_.to_install.clear();
  plan_.to_download.clear();
  plan_.manifest_date.clear();

  std::string failure = LinkOnPath(settings_.AppFolder, kStagingFolder);
  if (!failure.empty()) {
    host_.SetState(kStateCheckError, failure);
    return;
  }
  const std::string recovered = RecoverInterruptedInstall(settings_.AppFolder);
  if (!recovered.empty()) host_.Notice(recovered);

  const std::string& url = settings_.ManifestUrl;
  const size_t dot = url.rfind('.');
  const size_t slash = dot == std::string::npos ? std::string::npos : url.rfind('/', dot);
  if (dot == std::string::npos || slash == std::string::npos) {
    host_.SetState(kStateHeadError, "Invalid manifest URL: " + url);
    return;
  }
  plan_.base_url = url.substr(0, dot) + "/";
  plan_.app_name = url.substr(slash + 1, dot - slash - 1);

  std::string network_detail;
  if (!host_.Environment().network_available(network_detail)) {
    host_.SetState(kStateNoNetwork, network_detail);
    return;
  }

  host_.SetState(kStateReceivingHeaders, "");
  host_.AbortTest();
  int64_t stamp = -1;
  failure = host_.Http().Head(url, stamp);
  if (!failure.empty()) {
    host_.SetState(kStateHeadError, failure);
    return;
  }
  plan_.manifest_date = ManifestDateText(stamp);
  if (!plan_.manifest_date.empty() && plan_.manifest_date == settings_.LastKnownDate) {
    host_.SetState(kStateUpToDate, "");
    return;
  }

  host_.SetState(kStateReceivingManifest, "");
  host_.AbortTest();
  std::string manifest;
  if (!FetchManifest(manifest)) return;

  ManifestFilter filter;
  filter.app_name = plan_.app_name;
  filter.language = settings_.Language;
  filter.include = LowerSet(settings_.IncludeList);
  filter.exclude = LowerSet(settings_.ExcludeList);
  std::vector<ManifestEntry> entries;
  int64_t published = -1;
  failure = ParseManifest(manifest, filter, [this] { host_.AbortTest(); }, entries, &published);
  if (!failure.empty()) {
    host_.SetState(kStateParseError, failure);
    return;
  }
  if (plan_.signed_release) {
    uint8_t state = kStateParseError;
    failure = AcceptRelease(settings_.AppFolder, published, state);
    if (!failure.empty()) {
      host_.SetState(state, failure);
      return;
    }
  }
  plan_.files.reserve(entries.size());
  for (ManifestEntry& entry : entries) {
    PlannedFile file;
    file.name = std::move(entry.name);
    file.server_crc = std::move(entry.crc);
    file.server_size = std::move(entry.size);
    file.server_sha256 = std::move(entry.sha256);
    plan_.files.push_back(std::move(file));
  }

  host_.SetState(kStateChecking, "");
  host_.Meter().ResetSpeed();
  host_.AbortTest();
  if (!BuildPlan(manifest)) return;

  const std::string staging = settings_.AppFolder + kStagingFolder;
  // A previous manifest that is this very text stays as it is: no second
  // write and flush of the same bytes.
  if (!previous_manifest_ || *previous_manifest_ != manifest) {
    failure = ForceFolders(FolderOf(staging + kPreviousManifest))
                  ? WriteFileAtomically(staging + kPreviousManifest, manifest)
                  : "Unable to create folder " + staging;
  }
  if (!failure.empty()) {
    host_.SetState(kStateCheckError, failure);
    return;
  }
  if (!plan_.to_download.empty()) {
    host_.SetState(kStateNeedDownload, "");
  } else if (!plan_.to_install.empty()) {
    host_.SetState(kStateNeedUpdate, "");
  } else {
    host_.SetState(kStateUpToDate, "");
  }
}

// GET of the manifest, then of its signature when the installation holds
// the release key. False after setting the failure state.
bool CheckJob::FetchManifest(std::string& manifest) {
  ManifestSink body(&host_.Meter(), kMaxManifestBytes, "manifest");
  std::string failure = host_.Http().Get(settings_.ManifestUrl, 0, body);
  if (!failure.empty()) {
    host_.SetState(kStateManifestError, failure);
    return false;
  }
  manifest = std::move(body.text());

  const std::string key_path = settings_.AppFolder + kReleaseKeyFileName;
  bool have_key = false;
  failure = ReleaseKeyPresent(key_path, have_key);
  if (!failure.empty()) {
    host_.SetState(kStateParseError, failure);
    return false;
  }
  plan_.signed_release = have_key;
  if (!plan_.signed_release) {
    host_.Notice("The release is unsigned: no release key " + key_path);
    return true;
  }
  PublicKey key;
  failure = LoadPublicKey(key_path, key);
  if (!failure.empty()) {
    host_.SetState(kStateParseError, failure);
    return false;
  }
  host_.AbortTest();
  ManifestSink signature(nullptr, kMaxSignatureBytes, "manifest's signature");
  failure = host_.Http().Get(settings_.ManifestUrl + kSignatureSuffix, 0, signature);
  if (!failure.empty()) {
    host_.SetState(kStateParseError, "Unable to fetch the manifest's signature: " + failure);
    return false;
  }
  if (!VerifyManifest(manifest, signature.text(), key)) {
    host_.SetState(kStateParseError, "The manifest's signature does not match the release key");
    return false;
  }
  return true;
}

bool CheckJob::BuildPlan(const std::string& manifest) {
  const std::string previous_path = settings_.AppFolder + kStagingFolder + kPreviousManifest;
  if (FileExists(previous_path)) {
    std::ifstream in(previous_path, std::ios::binary);
    std::ostringstream text;
    if (!in || !(text << in.rdbuf())) {
      host_.SetState(kStateCheckError, "Unable to read " + previous_path);
      return false;
    }
    previous_manifest_ = text.str();
    std::unordered_map<std::string, size_t> index;
    for (size_t i = 0; i < plan_.files.size(); ++i) index.emplace(LowerCase(plan_.files[i].name), i);
    const auto note = [&](const std::string& name, const std::string& crc, const std::string& size) {
      const auto found = index.find(LowerCase(name));
      if (found == index.end()) return;
      plan_.files[found->second].previous_crc = crc;
      plan_.files[found->second].previous_size = size;
    };
    // The very text read again with the same filter gives the entries just
    // planned (include and exclude lists narrow only the new reading).
    if (*previous_manifest_ == manifest && settings_.IncludeList.empty() && settings_.ExcludeList.empty()) {
      for (size_t i = 0; i < plan_.files.size(); ++i) {
        note(plan_.files[i].name, plan_.files[i].server_crc, plan_.files[i].server_size);
      }
    } else {
      ManifestFilter filter;
      filter.app_name = plan_.app_name;
      filter.language = settings_.Language;
      std::vector<ManifestEntry> previous;
      const std::string failure =
          ParseManifest(*previous_manifest_, filter, [this] { host_.AbortTest(); }, previous);
      if (!failure.empty()) {
        host_.SetState(kStateCheckError, "Previous manifest: " + failure);
        return false;
      }
      for (const ManifestEntry& entry : previous) note(entry.name, entry.crc, entry.size);
    }
  }

  const std::map<std::string, std::string> staged_entries = ReadStagedEntries(settings_.AppFolder + kStagingFolder);
  TransferMeter& meter = host_.Meter();
  int64_t file_counter = 0;
  meter.ClearPlanned();
  const int64_t count = static_cast<int64_t>(plan_.files.size());
  // Both walks keep the folders of the previous file open: the installed
  // copies and the staged ones each have a chain of their own.
  FolderChain installed_tree(settings_.AppFolder);
  FolderChain staged_tree(settings_.AppFolder);
  host_.FileProgress(0, count);
  host_.OverallProgress(count, 2 * count);
  for (size_t i = 0; i < plan_.files.size(); ++i) {
    host_.AbortTest();
    PlannedFile& file = plan_.files[i];
    ++file_counter;
    host_.FileText(CountedText(file.name, file_counter, count, host_.OfWord()));
    const std::string relative = LocalRelative(file.name);
    const std::string staged_relative = kStagingFolder + relative;
    // The installed copy is opened before its link check: the open refuses
    // a link on the way or in its place (ELOOP), and only then is the link
    // looked for by name.
    const OpenCopy installed_copy(OpenThrough(installed_tree, relative));
    std::string failure = installed_copy.fd() < 0 && errno == ELOOP ? installed_tree.LinkOnPath(relative) : "";
    if (failure.empty()) failure = staged_tree.LinkOnPath(staged_relative);
    if (!failure.empty()) {
      host_.SetState(kStateCheckError, failure);
      return false;
    }
    const CopyState installed = CompareCopy(installed_copy, settings_.AppFolder + relative, file);
    file.local_crc = installed.crc;
    file.local_size = installed.size;
    if (installed.differs) {
      file.install = true;
      plan_.to_install.push_back(i);
      const int64_t server_size = std::stoll(file.server_size);
      if (!meter.AddToTotal(server_size)) {
        host_.SetState(kStateCheckError, "The release's files add up to more bytes than can be counted");
        return false;
      }
      const std::string staged_path = settings_.AppFolder + staged_relative;
      const CopyState staged = CompareCopy(OpenCopy(OpenThrough(staged_tree, staged_relative)), staged_path, file);
      const bool changed = file.server_crc != file.previous_crc || file.server_size != file.previous_size;
      // A part is continued only when it was downloaded for this very entry.
      const auto recorded = staged_entries.find(file.name);
      const bool same_entry = recorded != staged_entries.end() &&
                              recorded->second == EntryIdentity(file.server_sha256, file.server_crc, file.server_size);
      std::string staged_size = staged.size;
      if (staged.differs || changed) {
        file.download = true;
        plan_.to_download.push_back(i);
        if (staged_size != "0" && (std::stoll(staged_size) >= server_size || changed || !same_entry)) {
          if (!staged_tree.Remove(staged_relative)) {
            host_.SetState(kStateCheckError, "Unable to delete file " + staged_path);
            return false;
          }
          staged_size = std::string("0");  // not = "0": GCC 12 reports a false -Wrestrict there
        }
      }
      meter.AddDone(std::stoll(staged_size));
    }
    host_.FileProgress(file_counter, -1);
    host_.OverallProgress(count + file_counter, -1);
  }
  return true;
}

}  // namespace tarvik::updater
