// A worker of the update engine whose jobs a benchmark starts one at a time
// and waits for: the final state of each job and the seconds it took.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "updater/engine/state_table.h"
#include "updater/engine/worker.h"

namespace tarvik::bench {

class TimedWorker {
 public:
  // `temp_base` moves the setup job's temporary folder ("" keeps the default).
  TimedWorker(const std::string& manifest_url, const std::string& app_folder, const std::string& temp_base = {}) {
    updater::WorkerSettings settings;
    settings.ManifestUrl = manifest_url;
    settings.AppFolder = app_folder;
    if (!temp_base.empty()) settings.TempBase = temp_base;
    updater::WorkerCallbacks callbacks;
    callbacks.state = [this](const updater::StateReport& report) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (report.state != 0 && updater::StateEndsJob(report.state)) {
        ended_ = report.state;
        detail_ = report.detail;
        done_.notify_all();
      }
    };
    updater::WorkerEnvironment environment;
    environment.network_available = [](std::string&) { return true; };
    worker_ = std::make_unique<updater::clsThread>(settings, callbacks, environment);
  }

  // Runs the job `start` starts; returns its final state (-1 when it did not
  // start) and the seconds it took.
  int Run(const std::function<bool(updater::clsThread&)>& start, double& seconds) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = -1;
    }
    const auto started = std::chrono::steady_clock::now();
    if (!start(*worker_)) return -1;
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return ended_ >= 0; });
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return ended_;
  }
  const std::string& detail() const { return detail_; }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  int ended_ = -1;
  std::string detail_;
  std::unique_ptr<updater::clsThread> worker_;
};

}  // namespace tarvik::bench
