// The worker thread, its job control and the hand-over of reports.
#include "updater/engine/worker.h"

#include <chrono>

#include "updater/engine/check_job.h"
#include "updater/engine/download_job.h"
#include "updater/engine/install_job.h"
#include "updater/engine/setup_job.h"
#include "updater/install/file_tree.h"
#include "updater/install/free_space.h"
#include "updater/net/network_available.h"

namespace tarvik::updater {
namespace {

// Runs one job at a time on a thread of its own and passes the job's reports to the host. Start
// stores the job and wakes Run, which executes it and waits again; Abort stops the thread for
// good. `wake_mutex_` guards the hand-over of jobs and the end of the thread, and `report_mutex_`
// the current report, which ElapsedTick also changes. A worker dropped inside one of its own
// reports cannot be deleted there, so either the last waiting Abort or Run itself frees it.
class SteadyClock : public MsClock {
 public:
  // A steady clock never goes back, so the unsigned time differences taken by the speed measure
  // cannot wrap.
  uint64_t NowMs() override {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
};

// The longest pause in Abort between two calls of process_messages.
constexpr auto kAbortLook = std::chrono::milliseconds(10);

// The worker whose report the calling thread is handling, if any.
thread_local const clsThread* t_in_report = nullptr;

// Workers released from inside a report that have not freed themselves yet.
std::mutex g_released_mutex;
std::condition_variable g_released_done;
int g_released_count = 0;

// Counts a released worker once it has freed itself, waking
// `WaitForReleasedWorkers` after the last one.
void ReleasedWorkerFreed() {
  std::lock_guard<std::mutex> lock(g_released_mutex);
  if (--g_released_count == 0) g_released_done.notify_all();
}

}  // namespace

// Shared by the workers that were given no clock of their own; the static is set up once, even if
// threads race for it.
MsClock& SteadyMsClock() {
  static SteadyClock clock;
  return clock;
}

clsThread::clsThread(WorkerSettings settings, WorkerCallbacks callbacks, WorkerEnvironment environment)
    : settings_(std::move(settings)),
      callbacks_(std::move(callbacks)),
      environment_(std::move(environment)),
      http_(settings_.CaFile, environment_.transfer_limits),
      meter_(*this, environment_.clock != nullptr ? *environment_.clock : SteadyMsClock()) {
  // Missing hooks get defaults here, so the jobs can call them without a test. The default
  // synchronize runs the call on the thread that makes the report.
  if (!environment_.network_available) environment_.network_available = NetworkAvailable;
  if (!environment_.synchronize) environment_.synchronize = [](const std::function<void()>& call) { call(); };
  if (!environment_.translate) environment_.translate = [](const std::string& text) { return text; };
  if (!environment_.write_staged) environment_.write_staged = WriteAll;
  if (!environment_.free_space) environment_.free_space = FreeBytes;
  of_ = environment_.translate("of");
  if (settings_.AppFolder.empty() || settings_.AppFolder.back() != '/') settings_.AppFolder += '/';
  // Started last, because the new thread uses the members and defaults set above at once.
  thread_ = std::thread([this] { Run(); });
}

clsThread::~clsThread() {
  Abort(true);
  // Not joinable when the worker frees itself: the thread has then been joined by Abort or
  // detached by Run.
  if (thread_.joinable()) thread_.join();
}

clsThread::Owner clsThread::Create(WorkerSettings settings, WorkerCallbacks callbacks, WorkerEnvironment environment) {
  return Owner(new clsThread(std::move(settings), std::move(callbacks), std::move(environment)));
}

void clsThread::Release::operator()(clsThread* worker) const {
  if (worker == nullptr) return;
  if (!worker->InsideWorker()) {
    delete worker;
    return;
  }
  // Returns without waiting, as this is inside a report. The worker finishes after the report
  // returns.
  worker->Abort(true);
  {
    std::lock_guard<std::mutex> lock(g_released_mutex);
    // Counted before `released_` is set, since the worker may be freed and counted down as soon as
    // that flag is seen.
    ++g_released_count;
  }
  std::lock_guard<std::mutex> lock(worker->wake_mutex_);
  worker->released_ = true;
}

void clsThread::WaitForReleasedWorkers() {
  std::unique_lock<std::mutex> lock(g_released_mutex);
  // Must not be called from a report of a released worker: that worker cannot finish until the
  // report returns.
  g_released_done.wait(lock, [] { return g_released_count == 0; });
}

bool clsThread::InsideWorker() const {
  // True on the thread that is handling a report of this worker, which may be the host's, and on
  // the worker's own thread. Waiting for the worker there would never end.
  return t_in_report == this || std::this_thread::get_id() == thread_.get_id();
}

bool clsThread::Start(JobKind job, bool allowed) {
  // Once Abort has set `terminated_`, no further job is accepted.
  if (!idle_ || !allowed || terminated_) return false;
  job_ = job;
  aborted_ = false;
  quiet_abort_ = false;
  // This state marks the worker idle, so `idle_` may be cleared only afterwards.
  SetState(kStateReset, "");
  {
    // Without the lock the change could fall between Run's test and its wait, and the wake-up
    // would be lost.
    std::lock_guard<std::mutex> lock(wake_mutex_);
    idle_ = false;
  }
  wake_.notify_all();
  return true;
}

bool clsThread::StartSetup(SetupOrder order) {
  const bool allowed = idle_ && (state_ == kStateUpToDate || state_ == kStateUpdated);
  // Stored before Start wakes the thread, and only while idle, so the order of a running setup job
  // is never replaced.
  if (allowed) setup_ = std::move(order);
  return Start(JobKind::Setup, allowed);
}

bool clsThread::StartCheck() { return Start(JobKind::Check, true); }
bool clsThread::StartDownload() { return Start(JobKind::Download, state_ == kStateNeedDownload); }
bool clsThread::StartInstall() {
  return Start(JobKind::Install, state_ == kStateNeedUpdate || state_ == kStateDownloaded);
}

void clsThread::Abort(bool quiet) {
  if (!terminated_) {
    // Set before the connection is cut, so that the error this causes in a job is reported as an
    // abort. Only the first call decides whether the abort is quiet.
    aborted_ = true;
    quiet_abort_ = quiet;
    http_.Cut();
    {
      std::lock_guard<std::mutex> lock(wake_mutex_);
      terminated_ = true;
    }
    wake_.notify_all();
  }
  // From inside a report the worker is waiting for this very call: it
  // finishes once the report returns.
  if (InsideWorker()) return;
  std::unique_lock<std::mutex> lock(wake_mutex_);
  // Tells Run that somebody still uses the object, so that it leaves the freeing to the last
  // waiter.
  ++abort_waiters_;
  while (!finished_) {
    if (environment_.process_messages) {
      // Unlocked while the host handles its messages: a report waiting for the host's thread may
      // run in there, and it may call back into this worker.
      lock.unlock();
      environment_.process_messages();
      lock.lock();
    }
    // The time limit is needed because a report waiting for the host does not signal `wake_`.
    wake_.wait_for(lock, kAbortLook, [this] { return finished_.load(); });
  }
  // Dropped by a report handled during this wait: the thread left the
  // object to the last waiter, which frees it now.
  const bool free_here = --abort_waiters_ == 0 && released_;
  if (free_here) released_ = false;  // the destructor's own Abort frees nothing
  // The mutex is a member and must be unlocked before the object is deleted.
  lock.unlock();
  if (!free_here) return;
  // `finished_` is set shortly before the thread function returns, so the thread may still be
  // running here.
  thread_.join();
  delete this;
  ReleasedWorkerFreed();
}

void clsThread::Run() {
  while (true) {
    {
      std::unique_lock<std::mutex> lock(wake_mutex_);
      // Also returns at once when the host started the next job from within the last report of the
      // previous one.
      wake_.wait(lock, [this] { return terminated_ || !idle_; });
      if (terminated_) break;
    }
    try {
      RunJob();
    } catch (const JobAborted&) {
      // Left at an abort test: no new state.
    } catch (const std::exception& failure) {
      // Other exceptions become the error state of the job's kind. After an abort, SetState turns
      // it into kStateAborted or drops it.
      SetState(job_ == JobKind::Check      ? kStateCheckError
               : job_ == JobKind::Download ? kStateDownloadError
               : job_ == JobKind::Setup    ? kStateSetupError
                                           : kStateUpdateError,
               failure.what());
    }
  }
  // A local copy, because after the lock is given up a waiter may delete the object.
  bool released = false;
  {
    std::lock_guard<std::mutex> lock(wake_mutex_);
    idle_ = true;
    finished_ = true;
    // While an Abort waits, that waiter frees a released worker.
    released = released_ && abort_waiters_ == 0;
    if (released) released_ = false;  // the destructor's own Abort frees nothing
    // Signalled with the lock held: a waiter cannot go on and destroy `wake_` before this call is
    // done.
    wake_.notify_all();
  }
  if (!released) return;
  // Dropped by its host inside a report: nobody else touches the object now.
  thread_.detach();
  delete this;
  ReleasedWorkerFreed();
}

void clsThread::RunJob() {
  switch (job_) {
    case JobKind::Check:
      CheckJob(*this).Run();
      break;
    case JobKind::Download:
      DownloadJob(*this).Run();
      break;
    case JobKind::Install:
      InstallJob(*this).Run();
      break;
    case JobKind::Setup:
      SetupJob(*this, setup_).Run();
      break;
  }
}

void clsThread::AbortTest() {
  // The exception unwinds the job, so its destructors close files and remove temporary data.
  if (terminated_) throw JobAborted{};
}

void clsThread::Report(const std::function<void()>& call) {
  // After a quiet abort the host may be gone: nothing reaches it any more.
  if (terminated_ && quiet_abort_) return;
  // Marks this thread as handling a report of this worker. The outer value is put back because a
  // report of another worker may be in progress on the same thread.
  const auto handle = [this, &call] {
    const clsThread* outer = t_in_report;
    t_in_report = this;
    call();
    t_in_report = outer;
  };
  // A report made on the host's own thread (the reset of `Start`) is
  // handled there at once: a blocking hand-over to that thread would wait
  // for itself.
  if (std::this_thread::get_id() != thread_.get_id()) {
    handle();
    return;
  }
  // The hook must not return before it has run `handle`, which refers to objects on this stack.
  environment_.synchronize(handle);
}

void clsThread::SetState(uint8_t state, const std::string& detail) {
  if (quiet_abort_) return;
  std::string text = detail;
  // After an abort any state becomes kStateAborted without detail, so a second one is dropped as a
  // repeat below.
  if (aborted_) {
    state = kStateAborted;
    text.clear();
  }
  StateReport report;
  {
    std::lock_guard<std::mutex> lock(report_mutex_);
    if (state == state_ && text == report_.detail) return;
    state_ = state;
    FillStateReport(state, text, environment_.translate, report_);
    if (ElapsedRestarts(state)) elapsed_seconds_ = 0;
    elapsed_running_ = ElapsedTimerRuns(state);
    // Keeps the later comparisons in FileText and Speed in line with what the window shows after
    // this report.
    shown_file_text_ = report_.file;
    shown_speed_ = report_.speed;
    shown_remaining_ = report_.remaining;
    // The callback gets a copy and runs without the lock, so it can cause another SetState without
    // blocking itself.
    report = report_;
  }
  // Set before the report, so the host can start the next job from its handler, such as the
  // download on kStateNeedDownload.
  if (StateEndsJob(state)) idle_ = true;
  if (callbacks_.state) Report([&] { callbacks_.state(report); });
}

void clsThread::ElapsedTick() {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(report_mutex_);
    if (!elapsed_running_) return;
    // Each call counts as one second. Other timed states are counted too, but only the two
    // transfer states show it.
    ++elapsed_seconds_;
    if (state_ != kStateReceivingManifest && state_ != kStateDownloading) return;
    text = ClockText(elapsed_seconds_);
    report_.elapsed = text;
  }
  // Runs directly on the calling thread, without synchronize.
  if (callbacks_.elapsed) callbacks_.elapsed(text);
}

void clsThread::FileText(const std::string& text) {
  if (text == shown_file_text_) return;
  shown_file_text_ = text;
  if (callbacks_.file_text) Report([&] { callbacks_.file_text(text); });
}

void clsThread::FileProgress(int64_t position, int64_t maximum) {
  if (position < 0) position = shown_file_position_;
  if (maximum < 0) maximum = shown_file_maximum_;
  if (position == shown_file_position_ && maximum == shown_file_maximum_) return;
  shown_file_position_ = position;
  shown_file_maximum_ = maximum;
  if (!callbacks_.file_progress) return;
  const uint8_t state = state_;
  const std::string text = ProgressText(position, maximum,
                                        state == kStateReceivingManifest || state == kStateDownloading, of_);
  Report([&] { callbacks_.file_progress(position, maximum, text); });
}

void clsThread::OverallProgress(int64_t position, int64_t maximum) {
  if (position < 0) position = shown_overall_position_;
  if (maximum < 0) maximum = shown_overall_maximum_;
  if (position == shown_overall_position_ && maximum == shown_overall_maximum_) return;
  shown_overall_position_ = position;
  shown_overall_maximum_ = maximum;
  if (!callbacks_.overall_progress) return;
  // Sizes are shown only while downloading: for the manifest the maximum is twice its size, so the
  // figures are not plain bytes.
  const std::string text = ProgressText(position, maximum, state_ == kStateDownloading, of_);
  Report([&] { callbacks_.overall_progress(position, maximum, text); });
}

// Speed, elapsed and remaining back to zero at the start of a job.
void clsThread::ResetTransferTexts() {
  const std::string zero_speed = SpeedText(0);
  const std::string zero_clock = ClockText(0);
  if (callbacks_.speed) Report([&] { callbacks_.speed(zero_speed); });
  if (callbacks_.elapsed) Report([&] { callbacks_.elapsed(zero_clock); });
  if (callbacks_.remaining) Report([&] { callbacks_.remaining(zero_clock); });
  shown_speed_ = zero_speed;
  shown_remaining_ = zero_clock;
}

void clsThread::BeginTransfer(uint8_t state) {
  // Comes first, as its report replaces the speed and time texts that the lines below set to zero,
  // and the progress texts depend on the state.
  SetState(state, "");
  FileText("");
  ResetTransferTexts();
  // A maximum of 0 gives an empty progress text.
  FileProgress(0, 0);
  OverallProgress(0, 0);
  meter_.ResetSpeed();
  AbortTest();
}

void clsThread::Speed(int64_t bytes_per_second, int64_t remaining_seconds) {
  const std::string speed = SpeedText(bytes_per_second);
  const std::string remaining = ClockText(remaining_seconds);
  // Compares the formatted texts, so a change too small to alter the shown digit causes no report.
  if (speed != shown_speed_) {
    shown_speed_ = speed;
    if (callbacks_.speed) Report([&] { callbacks_.speed(speed); });
  }
  if (remaining != shown_remaining_) {
    shown_remaining_ = remaining;
    if (callbacks_.remaining) Report([&] { callbacks_.remaining(remaining); });
  }
}

void clsThread::Notice(const std::string& line) {
  if (callbacks_.log) Report([&] { callbacks_.log(line); });
}

}  // namespace tarvik::updater
