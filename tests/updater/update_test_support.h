// Test support for the update worker: files on disk, a recorder of every
// report the worker makes (with a wait for the end of a job), a stepping
// millisecond clock, and a release site served by a private nginx.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/hang_bound.h"
#include "tests/support/program_folder.h"
#include "tests/support/scratch_dir.h"
#include "tools/web_server/nginx_instance.h"
#include "updater/engine/worker.h"
#include "updater/install/file_tree.h"
#include "updater/release/fingerprint.h"

namespace tarvik::testing {

inline void WriteFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// Content of a given length that differs from file to file.
inline std::string Pattern(size_t size, char seed) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(seed + i * 7 % 61);
  return text;
}

// Content of a given length that does not compress, the same for the same
// seed.
inline std::string Noise(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string text(size, '\0');
  for (char& c : text) c = static_cast<char>(random());
  return text;
}

// Moves by `step_ms` each time it is read.
class SteppingClock : public updater::MsClock {
 public:
  explicit SteppingClock(uint64_t step_ms) : step_ms_(step_ms) {}
  uint64_t NowMs() override { return now_ += step_ms_; }

 private:
  uint64_t step_ms_;
  uint64_t now_ = 0;
};

// Everything the worker reported, in order.
class ReportRecorder {
 public:
  updater::WorkerCallbacks Callbacks() {
    updater::WorkerCallbacks callbacks;
    callbacks.state = [this](const updater::StateReport& report) {
      std::lock_guard<std::mutex> lock(mutex_);
      reports_.push_back(report);
      ++activity_;
      if (on_state) on_state(report);
      changed_.notify_all();
    };
    callbacks.file_text = [this](const std::string& text) { Add(file_texts_, text); };
    callbacks.speed = [this](const std::string& text) { Add(speeds_, text); };
    callbacks.elapsed = [this](const std::string& text) { Add(elapsed_, text); };
    callbacks.remaining = [this](const std::string& text) { Add(remaining_, text); };
    callbacks.log = [this](const std::string& text) { Add(log_, text); };
    callbacks.file_progress = [this](int64_t position, int64_t maximum, const std::string& text) {
      Add(file_progress_, text);
      if (on_file_progress) on_file_progress(position, maximum);
    };
    callbacks.overall_progress = [this](int64_t position, int64_t maximum, const std::string& text) {
      Add(overall_progress_, text);
      if (on_overall_progress) on_overall_progress(position, maximum);
    };
    return callbacks;
  }

  // Waits for the next state that ends a job after `after` reports and
  // returns it. A job that goes on reporting (states, progress, texts) is
  // waited for up to 10 minutes; one silent for 30 s (both grown under the
  // sanitizers) is taken as hung: 255, after printing what it last said.
  uint8_t WaitForEnd(size_t after = 0) {
    const auto silence = HangBound(std::chrono::seconds(30));
    const auto overall = std::chrono::steady_clock::now() + HangBound(std::chrono::minutes(10));
    std::unique_lock<std::mutex> lock(mutex_);
    uint8_t found = 255;
    const auto ended = [&] {
      for (size_t i = after; i < reports_.size(); ++i) {
        if (reports_[i].state != 0 && updater::StateEndsJob(reports_[i].state)) {
          found = reports_[i].state;
          return true;
        }
      }
      return false;
    };
    while (!ended()) {
      const uint64_t seen = activity_;
      const auto until = std::min(overall, std::chrono::steady_clock::now() + silence);
      if (!changed_.wait_until(lock, until, [&] { return activity_ != seen; })) {
        std::cerr << "WaitForEnd: no job ended; the worker last reported state "
                  << (reports_.empty() ? std::string("(none)") : std::to_string(reports_.back().state) + " \"" +
                                                                     reports_.back().detail + "\"")
                  << ", file text \"" << (file_texts_.empty() ? "" : file_texts_.back()) << "\", progress \""
                  << (file_progress_.empty() ? "" : file_progress_.back()) << "\"\n";
        break;
      }
    }
    return found;
  }

  size_t ReportCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_.size();
  }
  std::vector<updater::StateReport> Reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }
  std::vector<uint8_t> States() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint8_t> states;
    for (const auto& report : reports_) states.push_back(report.state);
    return states;
  }
  updater::StateReport Last() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_.empty() ? updater::StateReport{} : reports_.back();
  }
  std::vector<std::string> FileTexts() { return Get(file_texts_); }
  std::vector<std::string> Speeds() { return Get(speeds_); }
  std::vector<std::string> Elapsed() { return Get(elapsed_); }
  std::vector<std::string> Remaining() { return Get(remaining_); }
  std::vector<std::string> Log() { return Get(log_); }
  std::vector<std::string> FileProgress() { return Get(file_progress_); }
  std::vector<std::string> OverallProgress() { return Get(overall_progress_); }

  std::function<void(const updater::StateReport&)> on_state;
  std::function<void(int64_t, int64_t)> on_file_progress;
  std::function<void(int64_t, int64_t)> on_overall_progress;

 private:
  void Add(std::vector<std::string>& list, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    list.push_back(text);
    ++activity_;
    changed_.notify_all();
  }
  std::vector<std::string> Get(const std::vector<std::string>& list) {
    std::lock_guard<std::mutex> lock(mutex_);
    return list;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t activity_ = 0;  // reports of any kind so far
  std::vector<updater::StateReport> reports_;
  std::vector<std::string> file_texts_, speeds_, elapsed_, remaining_, log_, file_progress_, overall_progress_;
};

// A scratch folder holding an installation folder ("app/"), a document root
// ("www/") with the manifest at /update/Korvane.xml and the release files
// under /update/Korvane/, and a private nginx serving it.
class UpdateSite {
 public:
  explicit UpdateSite(bool https = false) {
    std::filesystem::create_directories(scratch_.path() + "/nginx");
    std::filesystem::create_directories(app());
    std::filesystem::create_directories(release());
    std::string failure;
    nginx_ = web_server::NginxInstance::Start(scratch_.path() + "/nginx", scratch_.path() + "/www", https, failure);
    if (!nginx_) throw std::runtime_error(failure);
  }

  std::string app() const { return scratch_.path() + "/app/"; }
  std::string www() const { return scratch_.path() + "/www"; }
  std::string release() const { return www() + "/update/Korvane/"; }
  std::string manifest_path() const { return www() + "/update/Korvane.xml"; }
  std::string manifest_url() const { return nginx_->Origin() + "/update/Korvane.xml"; }
  const std::string& scratch() const { return scratch_.path(); }
  web_server::NginxInstance& nginx() { return *nginx_; }

  // The GET requests as "uri range", once `requests` requests of any kind
  // have been logged.
  std::vector<std::string> Gets(size_t requests) const {
    std::vector<std::string> gets;
    for (const auto& record : nginx_->AccessLog(requests)) {
      if (record.method == "GET") gets.push_back(record.uri + " " + record.range);
    }
    return gets;
  }

 private:
  ScratchDir scratch_;
  std::unique_ptr<web_server::NginxInstance> nginx_;
};

// A worker for one test, with the network test answering "connected".
struct WorkerRun {
  WorkerRun(const std::string& manifest_url, const std::string& app_folder, updater::MsClock* clock = nullptr) {
    settings.ManifestUrl = manifest_url;
    settings.AppFolder = app_folder;
    environment.clock = clock;
    environment.network_available = [](std::string&) { return true; };
  }
  updater::clsThread& Start() {
    worker = std::make_unique<updater::clsThread>(settings, recorder.Callbacks(), environment);
    return *worker;
  }
  // Runs a job started by `start` to its end; returns the final state.
  uint8_t Run(bool (updater::clsThread::*start)()) {
    if (!worker) Start();
    const size_t before = recorder.ReportCount();
    if (!((*worker).*start)()) return 254;
    return recorder.WaitForEnd(before);
  }
  uint8_t Check() { return Run(&updater::clsThread::StartCheck); }
  uint8_t Download() { return Run(&updater::clsThread::StartDownload); }
  uint8_t Install() { return Run(&updater::clsThread::StartInstall); }

  updater::WorkerSettings settings;
  updater::WorkerEnvironment environment;
  ReportRecorder recorder;
  std::unique_ptr<updater::clsThread> worker;
};

}  // namespace tarvik::testing

namespace tarvik::testing {

// Publishes `content` as the release file `name` (backslash path) of `site`
// and returns its manifest element.
inline std::string Publish(const UpdateSite& site, const std::string& name, const std::string& content,
                           const std::string& crc_override = "") {
  const std::string local = updater::LocalRelative(name);
  WriteFile(site.release() + local, content);
  const std::string crc = crc_override.empty() ? updater::Fingerprint(site.release() + local) : crc_override;
  const std::string id = name.substr(name.rfind('\\') == std::string::npos ? 0 : name.rfind('\\') + 1);
  return "<FILE id=\"" + id + "\" crc=\"" + crc + "\" sz=\"" + std::to_string(content.size()) + "\"/>";
}

// A manifest with one application element "Korvane" holding `folders`.
inline std::string Manifest(const std::string& folders, const std::string& app = "Korvane") {
  return "<?xml version=\"1.0\"?><RELEASE><INFO/><APPLICATION id=\"" + app + "\">" + folders +
         "</APPLICATION></RELEASE>";
}

inline std::string Folder(const std::string& id, const std::string& files) {
  return "<FOLDER id=\"" + id + "\">" + files + "</FOLDER>";
}

// Publishes `files` (backslash name, content) as the release of `site`, one
// folder element per folder, writes its manifest and installs the same copies
// in its installation folder, which a check then finds up to date.
inline void PublishInstalled(const UpdateSite& site, const std::vector<std::pair<std::string, std::string>>& files) {
  std::map<std::string, std::string> folders;  // folder id: file elements
  for (const auto& [name, content] : files) {
    const size_t slash = name.rfind('\\');
    folders[slash == std::string::npos ? "." : name.substr(0, slash)] += Publish(site, name, content);
    WriteFile(site.app() + updater::LocalRelative(name), content);
  }
  std::string elements;
  for (const auto& [id, files_of_folder] : folders) elements += Folder(id, files_of_folder);
  WriteFile(site.manifest_path(), Manifest(elements));
}

}  // namespace tarvik::testing

namespace tarvik::testing {

// The template program that starts every generated setup, beside the tests.
inline std::string SetupTemplate() { return ProgramFolder() + "/setup-template"; }

// What the Updater's mode 1 does once its save dialog has a name: checks
// the installation of `site` against its release, then generates a setup
// of product "Korvane" at `version` from it with the template program
// `template_path`, as <scratch>/KorvaneSetup.exe. Returns its path, "" on
// failure.
inline std::string GenerateSetup(const UpdateSite& site, const std::string& template_path, const std::string& version) {
  WorkerRun run(site.manifest_url(), site.app());
  run.settings.TempBase = site.scratch();
  if (run.Check() != updater::kStateUpToDate) return "";
  updater::SetupOrder order;
  order.TemplatePath = template_path;
  order.OutputPath = site.scratch() + "/KorvaneSetup.exe";
  order.Record.product = "Korvane";
  order.Record.caption = "Korvane";
  order.Record.version = version;
  order.Record.wizard_path = "Korvane";
  const size_t before = run.recorder.ReportCount();
  if (!run.worker->StartSetup(order) || run.recorder.WaitForEnd(before) != updater::kStateSetupGenerated) return "";
  return order.OutputPath;
}

}  // namespace tarvik::testing
