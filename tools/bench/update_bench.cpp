// Update engine figures against a private nginx on the loopback interface:
// the download of one 200 MB release file by the worker's download job
// beside the curl command line fetching the same file from the same server,
// and a check of a 10,000-file manifest (made by the release tool's code)
// against an installation that holds every file, on a warm cache.

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "tools/bench/bench_goals.h"
#include "tools/bench/timed_worker.h"
#include "tools/release/release_manifest.h"
#include "tools/web_server/nginx_instance.h"
#include "updater/engine/state_table.h"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using tarvik::bench::TimedWorker;
using tarvik::updater::clsThread;

// Each benchmark builds its own tree under one temporary folder: release files, a manifest built
// from them, and an application folder for the worker to check. The files must be on disk before
// Publish, and the server must be running before a URL is asked for. DownloadBench leaves the
// application folder empty, so its check has to call for a download; CheckBench fills it with
// identical copies, so its check has to find nothing to fetch. A job that ends in another state
// fails the run.
constexpr size_t kDownloadBytes = 200u << 20;
constexpr int kCheckFiles = 10000;

// `www` is what the server serves, `app` is the installation. Both benchmarks declare their worker
// after the Site, so the worker is destroyed before the server it talks to.
struct Site {
  explicit Site(const std::string& folder) : root(folder) {
    fs::create_directories(root + "/nginx");
    fs::create_directories(root + "/www/update/Korvane");
    fs::create_directories(root + "/app");
  }
  bool Start() {
    std::string failure;
    nginx = tarvik::web_server::NginxInstance::Start(root + "/nginx", root + "/www", false, failure);
    if (!nginx) std::fprintf(stderr, "%s\n", failure.c_str());
    return nginx != nullptr;
  }
  // Comes after the release files are written and closed, since the manifest is built from what
  // their folder holds. The manifest itself goes beside that folder, not into it.
  bool Publish() {
    std::string failure;
    const std::string manifest = tarvik::release::BuildManifest(root + "/www/update/Korvane", "Korvane", 0, failure);
    if (!failure.empty()) {
      std::fprintf(stderr, "%s\n", failure.c_str());
      return false;
    }
    std::ofstream(root + "/www/update/Korvane.xml", std::ios::binary) << manifest;
    return true;
  }
  // Valid only once Start has returned true; until then `nginx` is null.
  std::string ManifestUrl() const { return nginx->Origin() + "/update/Korvane.xml"; }

  std::string root;
  std::unique_ptr<tarvik::web_server::NginxInstance> nginx;
};

bool DownloadBench(const std::string& root) {
  Site site(root);
  {
    // The inner scope closes the file, so its last bytes are flushed before Publish reads the
    // folder.
    std::ofstream big(root + "/www/update/Korvane/big.bin", std::ios::binary);
    std::string block(1 << 20, '\0');
    // The values stay within 0 to 250 and repeat every 251 bytes: i = 2 gives 262 % 251 = 11.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 % 251);
    for (size_t written = 0; written < kDownloadBytes; written += block.size()) big << block;
  }
  if (!site.Publish() || !site.Start()) return false;

  TimedWorker worker(site.ManifestUrl(), root + "/app");
  double seconds = 0;
  // The check runs first on the same worker that then downloads. Its time is not reported: the
  // download overwrites `seconds`.
  if (worker.Run(std::mem_fn(&clsThread::StartCheck), seconds) != tarvik::updater::kStateNeedDownload) {
    std::fprintf(stderr, "check failed: %s\n", worker.detail().c_str());
    return false;
  }
  // Both read the file from the page cache: one warm-up fetch by curl.
  const std::string url = site.nginx->Origin() + "/update/Korvane/big.bin";
  if (!tarvik::web_server::RunProgram({"curl", "-sS", "-o", "/dev/null", url}).empty()) return false;

  const int state = worker.Run(std::mem_fn(&clsThread::StartDownload), seconds);
  if (state != tarvik::updater::kStateDownloaded) {
    std::fprintf(stderr, "download failed: %s\n", worker.detail().c_str());
    return false;
  }
  const double engine = kDownloadBytes / seconds / 1048576.0;

  const auto started = Steady::now();
  // The clock also covers starting the curl process. Unlike the warm-up, this fetch writes a real
  // file.
  if (!tarvik::web_server::RunProgram({"curl", "-sS", "-o", root + "/curl.bin", url}).empty()) return false;
  const double curl_seconds = std::chrono::duration<double>(Steady::now() - started).count();
  const double curl = kDownloadBytes / curl_seconds / 1048576.0;

  std::printf("download of 200 MB from the local nginx:\n");
  std::printf("  engine download job  %8.1f MB/s  (%.3f s)\n", engine, seconds);
  std::printf("  curl command line    %8.1f MB/s  (%.3f s)\n", curl, curl_seconds);
  // Above 1 the engine was faster; 400 MB/s against curl's 500 gives 0.8.
  tarvik::bench::PrintFigure(tarvik::bench::kDownloadRatio, engine / curl);
  return true;
}

bool CheckBench(const std::string& root) {
  Site site(root);
  for (int i = 0; i < kCheckFiles; ++i) {
    const std::string folder = "Folder" + std::to_string(i / 100);
    const std::string name = folder + "/file" + std::to_string(i) + ".dat";
    for (const std::string& base : {root + "/www/update/Korvane/", root + "/app/"}) {
      fs::create_directories(base + folder);
      std::ofstream file(base + name, std::ios::binary);
      // Both trees get the same bytes: file 250 is Folder2/file250.dat, 512 + 250 = 762 bytes of
      // 'q'.
      file << std::string(static_cast<size_t>(512 + i % 2048), static_cast<char>('a' + i % 26));
    }
  }
  if (!site.Publish() || !site.Start()) return false;

  TimedWorker worker(site.ManifestUrl(), root + "/app");
  double warm_up = 0, seconds = 0;
  // Only warms the caches, so its state is ignored; the second check is timed and judged.
  worker.Run(std::mem_fn(&clsThread::StartCheck), warm_up);
  const int state = worker.Run(std::mem_fn(&clsThread::StartCheck), seconds);
  if (state != tarvik::updater::kStateUpToDate) {
    std::fprintf(stderr, "check ended in state %d: %s\n", state, worker.detail().c_str());
    return false;
  }
  std::printf("check of a 10,000-file manifest against a complete installation (warm cache):\n");
  std::printf("  time to the final state %.3f s\n", seconds);
  tarvik::bench::PrintFigure(tarvik::bench::kManifestCheck, seconds);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    std::printf("Usage: %s\n  Prints the update engine's download and check figures.\n", argv[0]);
    return std::string(argv[1]) == "--help" ? 0 : 2;
  }
  char pattern[] = "/tmp/tarvik-update-bench.XXXXXX";
  // mkdtemp replaces the X's in place, hence a writable array that is copied to `root` afterwards.
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string root = pattern;
  // A failed download skips the check benchmark, but the folder is removed either way.
  const bool ok = DownloadBench(root + "/download") && CheckBench(root + "/check");
  fs::remove_all(root);
  return ok ? 0 : 1;
}
