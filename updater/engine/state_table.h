// The worker's states: what each one shows (title, subtitle, status, file
// caption, log line) and how it treats the other report texts and the
// elapsed timer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tarvik::updater {

enum : uint8_t {
  kStateReset = 0,
  kStateConnecting = 1,
  kStateReceivingHeaders = 2,
  kStateReceivingManifest = 3,
  kStateChecking = 4,
  kStateNeedDownload = 5,
  kStateNeedUpdate = 6,
  kStateUpToDate = 7,
  kStateNoNetwork = 8,
  kStateHeadError = 9,
  kStateManifestError = 10,
  kStateParseError = 11,
  kStateCheckError = 12,
  kStateDownloading = 13,
  kStateDownloaded = 14,
  kStateDownloadError = 15,
  kStateClosingApplication = 16,
  kStateUpdating = 17,
  kStateUpdated = 18,
  kStateUpdateError = 19,
  kStateCompressing = 20,
  kStateCheckingCompression = 21,
  kStateGeneratingSetup = 22,
  kStateSetupGenerated = 23,
  kStateCompressError = 24,
  kStateCompressionCheckError = 25,
  kStateSetupError = 26,
  kStateAborted = 27,
};

// The nine report texts that the window shows for a state.
struct StateReport {
  uint8_t state = 0;
  std::string detail;
  std::string log_line;
  std::string title;
  std::string subtitle;
  std::string file;
  std::string speed;
  std::string status;
  std::string elapsed;
  std::string remaining;
  std::string file_caption;
};

using Translate = std::function<std::string(const std::string&)>;

bool StateEndsJob(uint8_t state);
bool ElapsedTimerRuns(uint8_t state);
bool ElapsedRestarts(uint8_t state);

// Fills `report` (holding the previous report's texts) for `state` and
// `detail`: texts a state leaves unchanged keep their previous value.
void FillStateReport(uint8_t state, const std::string& detail, const Translate& translate, StateReport& report);

}  // namespace tarvik::updater
