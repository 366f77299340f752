// The worker driven the way a window drives it: every report is handed to a
// separate "window" thread and the worker waits for it. From inside those
// reports the window starts the next job (auto-download, auto-install) and
// finally drops the worker, as the Updater's state reactions do.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <future>

#include "tests/updater/update_test_support.h"

namespace tarvik::testing {
namespace {

// A thread that runs calls posted to it, one at a time, like a window's
// message loop.
class WindowThread {
 public:
  WindowThread() : thread_([this] { Loop(); }) {}
  ~WindowThread() {
    Post(nullptr);
    thread_.join();
  }

  // Runs `call` on the window thread and returns once it has been handled.
  void Synchronize(const std::function<void()>& call) {
    std::promise<void> done;
    Post([&] {
      call();
      done.set_value();
    });
    done.get_future().wait();
  }

 private:
  void Post(std::function<void()> call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
    posted_.notify_all();
  }
  void Loop() {
    while (true) {
      std::function<void()> call;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        posted_.wait(lock, [this] { return !calls_.empty(); });
        call = std::move(calls_.front());
        calls_.pop_front();
      }
      if (!call) return;
      call();
    }
  }

  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> calls_;
  std::thread thread_;
};

// Fails the test program outright when a step never comes back: a worker
// that waits for its own report hangs for good.
template <typename T>
T Within(std::future<T>& future, const char* what) {
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << what << " never returned";
    std::fprintf(stderr, "%s never returned\n", what);
    std::_Exit(1);
  }
  return future.get();
}

// Waits for every worker released from inside a report to free itself,
// failing the program when one never does.
void WaitForReleasedWorkersWithin() {
  std::promise<void> released;
  std::thread waiter([&] {
    updater::clsThread::WaitForReleasedWorkers();
    released.set_value();
  });
  std::future<void> release = released.get_future();
  Within(release, "the released worker's end");
  waiter.join();
}

TEST(WorkerReentry, JobsStartAndTheWorkerIsDroppedFromInsideReports) {
  UpdateSite site;
  const std::string content = Pattern(3000, 'w');
  WriteFile(site.manifest_path(), Manifest(Folder(".", Publish(site, "w.bin", content))));

  WindowThread window;
  updater::clsThread::Owner worker;
  std::vector<uint8_t> states;
  std::vector<std::string> refused;
  std::promise<uint8_t> ended;

  updater::WorkerSettings settings;
  settings.ManifestUrl = site.manifest_url();
  settings.AppFolder = site.app();
  updater::WorkerEnvironment environment;
  environment.network_available = [](std::string&) { return true; };
  environment.synchronize = [&window](const std::function<void()>& call) { window.Synchronize(call); };
  updater::WorkerCallbacks callbacks;
  // Runs on the window thread only.
  callbacks.state = [&](const updater::StateReport& report) {
    states.push_back(report.state);
    switch (report.state) {
      case updater::kStateNeedDownload:
        if (!worker->StartDownload()) refused.push_back("download");
        break;
      case updater::kStateDownloaded:
        if (!worker->StartInstall()) refused.push_back("install");
        break;
      case updater::kStateUpdated:
      case updater::kStateUpdateError:
      case updater::kStateDownloadError:
      case updater::kStateCheckError:
        worker.reset();
        ended.set_value(report.state);
        break;
      default:
        break;
    }
  };

  std::future<uint8_t> end = ended.get_future();
  std::promise<bool> started;
  window.Synchronize([&] {
    worker = updater::clsThread::Create(settings, callbacks, environment);
    started.set_value(worker->StartCheck());
  });
  std::future<bool> start = started.get_future();
  ASSERT_TRUE(Within(start, "StartCheck"));
  EXPECT_EQ(Within(end, "the job chain"), updater::kStateUpdated);
  WaitForReleasedWorkersWithin();

  window.Synchronize([&] {
    EXPECT_EQ(worker, nullptr);
    EXPECT_TRUE(refused.empty());
    // Each Start reports the reset state on the window thread before the job runs.
    EXPECT_EQ(states, (std::vector<uint8_t>{1, 2, 3, 4, 5, 0, 13, 14, 0, 16, 17, 18}));
  });
  EXPECT_EQ(ReadFile(site.app() + "w.bin"), content);
}

TEST(WorkerReentry, DroppingTheWorkerInsideAProgressReportEndsItQuietly) {
  UpdateSite site;
  WriteFile(site.manifest_path(), Manifest(Folder(".", Publish(site, "big.bin", Pattern(200000, 'b')))));

  WindowThread window;
  updater::clsThread::Owner worker;
  std::promise<void> dropped;
  std::atomic<int> reports_after_drop{0};
  bool gone = false;

  updater::WorkerSettings settings;
  settings.ManifestUrl = site.manifest_url();
  settings.AppFolder = site.app();
  updater::WorkerEnvironment environment;
  environment.network_available = [](std::string&) { return true; };
  environment.synchronize = [&window](const std::function<void()>& call) { window.Synchronize(call); };
  updater::WorkerCallbacks callbacks;
  callbacks.state = [&](const updater::StateReport&) {
    if (gone) ++reports_after_drop;
  };
  callbacks.file_progress = [&](int64_t, int64_t, const std::string&) {
    if (gone) {
      ++reports_after_drop;
      return;
    }
    gone = true;
    worker.reset();
    dropped.set_value();
  };

  window.Synchronize([&] {
    worker = updater::clsThread::Create(settings, callbacks, environment);
    worker->StartCheck();
  });
  std::future<void> drop = dropped.get_future();
  Within(drop, "dropping the worker");
  WaitForReleasedWorkersWithin();
  window.Synchronize([] {});
  EXPECT_EQ(reports_after_drop, 0);
}

// The window is this test's own thread: reports wait in a queue until it
// handles them, which it does while `Abort` waits for the worker.
TEST(WorkerReentry, DroppedByAReportHandledDuringItsOwnAbortWait) {
  UpdateSite site;
  WriteFile(site.manifest_path(), Manifest(""));
  std::mutex mutex;
  std::condition_variable queued;
  std::deque<std::function<void()>> reports;

  updater::clsThread::Owner worker;
  bool dropped_inside = false;
  updater::WorkerSettings settings;
  settings.ManifestUrl = site.manifest_url();
  settings.AppFolder = site.app();
  updater::WorkerEnvironment environment;
  environment.network_available = [](std::string&) { return true; };
  environment.synchronize = [&](const std::function<void()>& call) {
    std::promise<void> done;
    {
      std::lock_guard<std::mutex> lock(mutex);
      reports.push_back([&] {
        call();
        done.set_value();
      });
    }
    queued.notify_all();
    done.get_future().wait();
  };
  environment.process_messages = [&] {
    std::deque<std::function<void()>> now;
    {
      std::lock_guard<std::mutex> lock(mutex);
      now.swap(reports);
    }
    for (auto& report : now) report();
  };
  updater::WorkerCallbacks callbacks;
  callbacks.state = [&](const updater::StateReport& report) {
    if (report.state == updater::kStateConnecting && worker) {
      worker.reset();
      dropped_inside = true;
    }
  };

  worker = updater::clsThread::Create(settings, callbacks, environment);
  updater::clsThread* const raw = worker.get();
  ASSERT_TRUE(worker->StartCheck());
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(queued.wait_for(lock, std::chrono::seconds(30), [&] { return !reports.empty(); }));
  }
  // The state-1 report waits; Abort handles it while waiting, and that
  // report drops the worker: the waiting Abort frees it.
  raw->Abort(false);
  EXPECT_TRUE(dropped_inside);
  EXPECT_EQ(worker, nullptr);
  updater::clsThread::WaitForReleasedWorkers();
}

}  // namespace
}  // namespace tarvik::testing
