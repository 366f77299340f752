// What the host gives the update worker: its settings, the parts of the
// system it may replace (clock, network test, hand-over to the window's
// thread, staged writes, free space) and the order of a setup job. The
// jobs read them through their host; the window fills them in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "updater/engine/state_table.h"
#include "updater/net/http_client.h"
#include "updater/setup/setup_record.h"

namespace tarvik::updater {

// Millisecond clock of the speed measure; tests inject their own.
class MsClock {
 public:
  virtual ~MsClock() = default;
  virtual uint64_t NowMs() = 0;
};
MsClock& SteadyMsClock();

struct WorkerSettings {
  std::string ManifestUrl;
  std::string LastKnownDate;  // "ddmmyyhhnn" of the last manifest seen
  std::string Language;
  std::string AppFolder;  // the installation folder
  std::vector<std::string> IncludeList;
  std::vector<std::string> ExcludeList;
  std::string CaFile;  // trusted certificates for HTTPS; "" for the system's
  std::string TempBase;  // where "UpdaterTemp/" goes; "" for the system's temporary folder
};

// What the setup job writes: the template it copies, the file it creates and
// the record's texts (its block list and total size are the job's).
struct SetupOrder {
  std::string TemplatePath;
  std::string OutputPath;
  SetupRecord Record;
};

struct WorkerEnvironment {
  MsClock* clock = nullptr;  // the steady clock when null
  // The network test; `NetworkAvailable` when empty.
  std::function<bool(std::string& detail)> network_available;
  // Runs a report on the window's thread and returns when it has been
  // handled; runs it on the worker's thread when empty.
  std::function<void(const std::function<void()>&)> synchronize;
  // Handles the window's pending messages (and with them the reports the
  // worker waits on) while `Abort` waits for the worker; none when empty.
  std::function<void()> process_messages;
  Translate translate;  // identity when empty
  TransferLimits transfer_limits;  // bounds on a slow server
  // The write of a downloaded file's bytes (`WriteAll` when empty): false
  // with errno set on a failure. Tests inject a full disk here.
  std::function<bool(int fd, const char* data, size_t size)> write_staged;
  // Bytes an ordinary user may still write on the file system of `folder`
  // (statvfs when empty); false with errno set when it cannot be told.
  std::function<bool(const std::string& folder, uint64_t& free_bytes)> free_space;
};

}  // namespace tarvik::updater
