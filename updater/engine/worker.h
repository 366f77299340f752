// clsThread: the update worker. One thread runs one job at a time on the
// host's request (check, download, install, setup generation), reports
// every state and progress change through callbacks that it waits on, and
// keeps the plan that the check job makes for the jobs that follow.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "updater/engine/progress_texts.h"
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

using ProgressCallback = std::function<void(int64_t position, int64_t maximum, const std::string& text)>;
using TextCallback = std::function<void(const std::string&)>;

// The window's side. Each callback runs inside `WorkerEnvironment::synchronize`
// and the worker waits until it returns. Any may be empty.
struct WorkerCallbacks {
  std::function<void(const StateReport&)> state;
  TextCallback file_text;
  TextCallback speed;
  TextCallback elapsed;
  TextCallback remaining;
  ProgressCallback file_progress;
  ProgressCallback overall_progress;
  // Notices for the update log that are not state reports (an unsigned
  // release, a recovered installation).
  TextCallback log;
};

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

// One release file of the plan.
struct PlannedFile {
  std::string name;  // relative path with backslashes
  std::string server_crc;
  std::string server_size;
  std::string server_sha256;
  std::string previous_crc;
  std::string previous_size;
  std::string local_crc;
  std::string local_size;
  bool install = false;
  bool download = false;
};

class clsThread {
 public:
  enum class JobKind : uint8_t { Check = 0, Download = 1, Install = 2, Setup = 3 };

  // Releases a worker made by `Create`: aborts quietly and waits for the
  // thread, except inside one of the worker's own reports (or on its
  // thread), where the worker is waiting for that very report: there the
  // thread takes the object over and frees it once the report has returned
  // and its loop has ended.
  struct Release {
    void operator()(clsThread* worker) const;
  };
  using Owner = std::unique_ptr<clsThread, Release>;

  // The form for a host that may drop the worker from inside a report (a
  // window that ends the worker in its reaction to a state).
  static Owner Create(WorkerSettings settings, WorkerCallbacks callbacks, WorkerEnvironment environment = {});
  // Waits until every worker released from inside a report has freed
  // itself; a program calls it before it ends.
  static void WaitForReleasedWorkers();

  clsThread(WorkerSettings settings, WorkerCallbacks callbacks, WorkerEnvironment environment = {});
  // Aborts quietly and waits for the thread. Never called from inside one
  // of this worker's reports: a host that may do so owns it through `Owner`.
  ~clsThread();
  clsThread(const clsThread&) = delete;
  clsThread& operator=(const clsThread&) = delete;

  // Each may be called on the host's thread, also from inside a report: the
  // job begins once the report has returned.
  bool StartCheck();
  bool StartDownload();  // after a check that ended in state 5
  bool StartInstall();   // in state 6 or 14
  bool StartSetup(SetupOrder order);  // in state 7 or 18
  // Stops the running job (a transfer is cut at once) and ends the thread;
  // waits for it (handling messages meanwhile) unless called from inside a
  // report.
  void Abort(bool quiet);
  // The window's one-second timer: counts the seconds of the current state.
  void ElapsedTick();

  bool Idle() const { return idle_; }
  bool Finished() const { return finished_; }
  uint8_t State() const { return state_; }
  // The plan and figures of the last check; read them while `Idle`.
  std::string StateDetail() const { return report_.detail; }
  std::string ManifestDate() const { return manifest_date_; }
  const std::vector<PlannedFile>& Files() const { return files_; }
  std::vector<std::string> ToInstall() const;
  std::vector<std::string> ToDownload() const;
  int64_t DoneBytes() const { return done_bytes_; }
  int64_t TotalBytes() const { return total_bytes_; }

 private:
  struct JobAborted {};
  class ManifestSink;
  class StagedFileSink;

  bool Start(JobKind job, bool allowed);
  void Run();
  // True while the calling thread is handling one of this worker's reports
  // or is the worker's own thread.
  bool InsideWorker() const;
  void AbortTest();
  void SetState(uint8_t state, const std::string& detail);
  void Report(const std::function<void()>& call);

  void FileText(const std::string& text);
  void FileProgress(int64_t position, int64_t maximum);
  void OverallProgress(int64_t position, int64_t maximum);
  void ResetTransferTexts();
  // Enters `state` with the file text, transfer texts, both progress bars
  // and the speed measure back at zero, then honours a pending abort.
  void BeginTransfer(uint8_t state);
  void SpeedAt(int64_t position, uint32_t interval_ms);
  void WorkBegin(int64_t expected_size);
  void WorkProgress(int64_t received);
  void WorkEnd();

  void CheckJob();
  bool FetchManifest(std::string& manifest);
  bool BuildPlan();
  void DownloadJob();
  // "" when the file system of the staging folder has room for what the
  // download still has to fetch; else why not, with both figures.
  std::string RoomForDownload();
  void InstallJob();
  void Notice(const std::string& line);
  // The state that ends the setup job and its detail.
  using SetupOutcome = std::pair<uint8_t, std::string>;
  void SetupJob();
  void SetupSteps(SetupOutcome& outcome);
  bool MakeTempFolder(std::string& failure);
  bool PackRelease(const std::string& archive, std::vector<std::string>& relatives, SetupOutcome& outcome);
  bool WriteSetup(const std::vector<std::string>& parts, SetupOutcome& outcome);

  std::string StagingPath(const std::string& name) const;
  std::string InstalledPath(const std::string& name) const;

  WorkerSettings settings_;
  WorkerCallbacks callbacks_;
  WorkerEnvironment environment_;
  MsClock& clock_;
  HttpClient http_;

  std::atomic<JobKind> job_{JobKind::Check};
  std::atomic<bool> idle_{true};
  std::atomic<bool> finished_{false};
  std::atomic<bool> aborted_{false};
  std::atomic<bool> quiet_abort_{false};
  std::atomic<bool> terminated_{false};
  // Under wake_mutex_: dropped inside a report, so the thread (or a waiting
  // `Abort`, when there is one) frees the object.
  bool released_ = false;
  int abort_waiters_ = 0;
  std::atomic<uint8_t> state_{0};
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  std::mutex report_mutex_;

  StateReport report_;
  std::string manifest_date_;
  std::string base_url_;
  std::string app_name_;
  bool signed_release_ = false;
  std::vector<PlannedFile> files_;
  std::vector<size_t> to_install_;
  std::vector<size_t> to_download_;
  int64_t file_counter_ = 0;
  std::string of_;  // "of" in the window's language, for the counted texts
  SetupOrder setup_;
  std::string temp_folder_;

  int64_t file_base_ = 0;
  int64_t file_total_ = 0;
  int64_t file_position_ = 0;
  int64_t done_bytes_ = 0;
  int64_t total_bytes_ = 0;
  int64_t overall_pos_ = 0;

  SpeedMeasure speed_measure_;
  int64_t elapsed_seconds_ = 0;
  bool elapsed_running_ = false;
  std::string shown_file_text_;
  int64_t shown_file_position_ = 0;
  int64_t shown_file_maximum_ = 0;
  int64_t shown_overall_position_ = 0;
  int64_t shown_overall_maximum_ = 0;
  std::string shown_speed_;
  std::string shown_remaining_;

  std::thread thread_;
};

}  // namespace tarvik::updater
