// The payload a generated setup carries behind its own program: the record
// found through the trailer, the blocks joined into one zip, every entry
// checked (names that stay inside the target and form a tree, no links,
// CRCs, a wizard path inside the installation) before anything is written,
// and the extraction that never leaves the target.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "updater/setup/setup_record.h"
#include "updater/setup/setup_template/target_install.h"

struct zip;

namespace tarvik::setup {

using PayloadEntry = TargetEntry;

class Payload {
 public:
  Payload() = default;
  ~Payload();
  Payload(const Payload&) = delete;
  Payload& operator=(const Payload&) = delete;

  // Reads the setup file at `path` (`name` in messages): "" or what is wrong
  // with it. The joined
  // archive lives in an unnamed temporary file.
  std::string Open(const std::string& path, const std::string& name);
  // Reads every entry through (CRC checked): "" or the first fault.
  std::string Verify(const std::atomic<bool>& stop);
  // Writes the entries below `target` (created when missing) as one
  // undoable step (see TargetInstall): when it fails or is stopped the
  // target is as it was. `progress` gets bytes done and total. "" or the
  // failure.
  std::string Extract(const std::string& target, const std::atomic<bool>& stop,
                      const std::function<void(uint64_t, uint64_t)>& progress);

  const updater::SetupRecord& Record() const { return record_; }
  const std::vector<PayloadEntry>& Entries() const { return entries_; }

 private:
  updater::SetupRecord record_;
  std::vector<PayloadEntry> entries_;
  int archive_fd_ = -1;
  ::zip* zip_ = nullptr;
};

// True for a relative "/"-separated name without "", "." or ".." parts.
bool SafeEntryName(const std::string& name);

}  // namespace tarvik::setup
