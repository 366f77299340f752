// Setup generation against `zip -r`: the worker's setup job (pack, check,
// cut into blocks, write the setup) for a 64 MB installation of mixed text,
// random and "*.cry" files, beside the zip command line packing the same
// tree, both on a warm cache.

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "tools/release/release_manifest.h"
#include "tools/web_server/nginx_instance.h"
#include "tools/bench/bench_goals.h"
#include "tools/bench/timed_worker.h"
#include "updater/engine/state_table.h"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using tarvik::bench::TimedWorker;
using tarvik::updater::clsThread;

// 128 files of 512 KiB make 64 MiB, which is why the report prints kFiles / 2 as the size in MB.
// At 16 files a folder, they fill eight folders.
constexpr int kFiles = 128;
constexpr size_t kFileBytes = 512 * 1024;

// Text (compressible), random (not) and stored "*.cry" files, a third each.
void WriteTree(const std::string& release, const std::string& app) {
  // The fixed seed gives the same tree on each run, so figures from different runs stay
  // comparable.
  std::mt19937 random(17);
  for (int i = 0; i < kFiles; ++i) {
    const std::string folder = "Folder" + std::to_string(i / 16) + "/";
    // By i % 3, file 0 is text, file 1 random with ".dat" and file 2 random with ".cry"; then the
    // pattern repeats.
    const std::string name = folder + "file" + std::to_string(i) + (i % 3 == 2 ? ".cry" : ".dat");
    std::string content(kFileBytes, '\0');
    if (i % 3 == 0) {
      // The phrase has 26 characters, and 7 shares no factor with 26, so each character is visited
      // once before the sequence repeats. Adding i shifts the starting point from file to file.
      for (size_t k = 0; k < content.size(); ++k) content[k] = "the quick brown fox jumps "[(k * 7 + i) % 26];
    } else {
      for (char& c : content) c = static_cast<char>(random());
    }
    // Both trees get identical bytes, so the check finds the installation up to date, as the setup
    // job's run below requires.
    for (const std::string& base : {release, app}) {
      fs::create_directories(base + folder);
      std::ofstream(base + name, std::ios::binary) << content;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    std::printf("Usage: %s\n  Prints the setup generation time beside zip -r of the same tree.\n", argv[0]);
    // Any argument prints the usage; only --help counts as success.
    return std::string(argv[1]) == "--help" ? 0 : 2;
  }
  char pattern[] = "/tmp/tarvik-setup-bench.XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string root = pattern;
  const std::string release = root + "/www/update/Korvane/";
  const std::string app = root + "/app/";
  fs::create_directories(root + "/nginx");
  fs::create_directories(root + "/temp");
  WriteTree(release, app);
  std::ofstream(root + "/template", std::ios::binary) << std::string(1 << 20, 'T');
  std::string failure;
  // The manifest is built from the release tree, so that tree must be complete by now.
  const std::string manifest = tarvik::release::BuildManifest(release, "Korvane", 0, failure);
  std::ofstream(root + "/www/update/Korvane.xml", std::ios::binary) << manifest;
  auto nginx = tarvik::web_server::NginxInstance::Start(root + "/nginx", root + "/www", false, failure);
  // Stays 1 until the figure has been printed, so any earlier failure gives a failing exit code.
  int status = 1;
  if (nginx) {
    TimedWorker worker(nginx->Origin() + "/update/Korvane.xml", app, root + "/temp");
    tarvik::updater::SetupOrder order;
    order.TemplatePath = root + "/template";
    order.OutputPath = root + "/KorvaneSetup.exe";
    order.Record.product = "Korvane";
    const auto check_job = [](clsThread& jobs) { return jobs.StartCheck(); };
    const auto setup_job = [&order](clsThread& jobs) { return jobs.StartSetup(order); };
    double check = 0, warm = 0, seconds = 0;
    // The first setup run only warms the cache and its time is dropped; the second supplies the
    // reported seconds. A check precedes each setup, and the chain stops at the first unexpected
    // state.
    if (worker.Run(check_job, check) == tarvik::updater::kStateUpToDate &&
        worker.Run(setup_job, warm) == tarvik::updater::kStateSetupGenerated &&
        worker.Run(check_job, check) == tarvik::updater::kStateUpToDate &&
        worker.Run(setup_job, seconds) == tarvik::updater::kStateSetupGenerated) {
      const auto started = Steady::now();
      // The archive goes outside the packed folder, so zip does not meet its own output. An empty
      // result means success.
      failure = tarvik::web_server::RunProgram({"sh", "-c", "cd '" + app + "' && zip -qr '" + root + "/tree.zip' ."});
      const double zip_seconds = std::chrono::duration<double>(Steady::now() - started).count();
      if (failure.empty()) {
        std::printf("setup generation of a %d MB installation (%d files):\n", kFiles / 2, kFiles);
        std::printf("  worker setup job    %.3f s\n", seconds);
        std::printf("  zip -qr of the tree %.3f s\n", zip_seconds);
        std::printf("  ratio job/zip       %.2f\n", seconds / zip_seconds);
        // The verdict is not used for the exit code: a missed goal still ends with 0.
        tarvik::bench::PrintFigure(tarvik::bench::kSetupRatio, seconds / zip_seconds);
        status = 0;
      }
    } else {
      std::fprintf(stderr, "setup generation failed: %s\n", worker.detail().c_str());
    }
  }
  if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
  // The server goes first, because its working folder and the files it serves lie under the root
  // removed next.
  nginx.reset();
  fs::remove_all(root);
  return status;
}
