// clsThread: the update worker. One thread runs one job at a time on the
// host's request (check, download, install, setup generation), hands every
// state and progress report over to the host's callbacks and waits on
// them, and keeps the plan that the check job makes for the jobs that
// follow. The jobs are classes of their own that see the worker as their
// JobHost.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "updater/engine/job_host.h"
#include "updater/engine/progress_texts.h"
#include "updater/engine/state_table.h"
#include "updater/engine/transfer_meter.h"
#include "updater/engine/update_plan.h"
#include "updater/engine/worker_config.h"
#include "updater/net/http_client.h"

namespace tarvik::updater {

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

class clsThread : private JobHost {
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

  bool Finished() const { return finished_; }
  uint8_t State() const override { return state_; }
  // The plan and figures of the last check; read them while no job runs.
  std::string ManifestDate() const { return plan_.manifest_date; }
  const std::vector<PlannedFile>& Files() const { return plan_.files; }
  std::vector<std::string> ToInstall() const { return plan_.Names(plan_.to_install); }
  std::vector<std::string> ToDownload() const { return plan_.Names(plan_.to_download); }
  int64_t DoneBytes() const { return meter_.DoneBytes(); }
  int64_t TotalBytes() const { return meter_.TotalBytes(); }

 private:
  bool Start(JobKind job, bool allowed);
  void Run();
  // The running job, until it returns or throws.
  void RunJob();
  // True while the calling thread is handling one of this worker's reports
  // or is the worker's own thread.
  bool InsideWorker() const;
  void Report(const std::function<void()>& call);
  void ResetTransferTexts();

  // The jobs' view (JobHost).
  void AbortTest() override;
  bool Stopping() const override { return terminated_; }
  void SetState(uint8_t state, const std::string& detail) override;
  void BeginTransfer(uint8_t state) override;
  void FileText(const std::string& text) override;
  void FileProgress(int64_t position, int64_t maximum) override;
  void OverallProgress(int64_t position, int64_t maximum) override;
  void Speed(int64_t bytes_per_second, int64_t remaining_seconds) override;
  void Notice(const std::string& line) override;
  const std::string& OfWord() const override { return of_; }
  const WorkerSettings& Settings() const override { return settings_; }
  const WorkerEnvironment& Environment() const override { return environment_; }
  UpdatePlan& Plan() override { return plan_; }
  HttpClient& Http() override { return http_; }
  TransferMeter& Meter() override { return meter_; }

  WorkerSettings settings_;
  WorkerCallbacks callbacks_;
  WorkerEnvironment environment_;
  HttpClient http_;
  TransferMeter meter_;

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
  UpdatePlan plan_;
  std::string of_;  // "of" in the window's language, for the counted texts
  SetupOrder setup_;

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
