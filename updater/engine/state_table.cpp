// State texts. Title, subtitle, status and caption pass through translation;
// "..." and ":" are appended after it; the log line is never translated.
#include "updater/engine/state_table.h"

#include <array>

namespace tarvik::updater {
namespace {

// Maps a state number to the texts shown for it and sorts states into groups that steer the
// worker. FillStateReport looks up the row of kStates at the state's number and rewrites the
// previous report in place, so a text it does not touch carries over. The group functions decide
// when a job is over and when elapsed time counts or restarts. A new state needs its enum value,
// its row at the same position and a place in the groups that apply.
struct StateTexts {
  const char* title;
  const char* subtitle;
  const char* status;
  bool process_caption;  // "Current Process" rather than "Current File"
  bool logged;
};

constexpr const char* kDownloadInfoError = "An error occured while downloading information";

// Indexed by state number, so the rows must keep the order of the enum. The 27 rows cover 0 to 26;
// kStateAborted, 27, has no row and is handled before the lookup.
const std::array<StateTexts, 27> kStates = {{
    {"", "", "", false, false},
    {"Check", "Connecting", "Connecting", false, false},
    {"Check", "Downloading information", "Receiving", false, false},
    {"Check", "Downloading information", "Receiving", false, false},
    {"Check", "Checking files to be updated", "Checking", true, false},
    {"Check", "Need to download files", "", true, false},
    {"Check", "Need to update files", "", true, false},
    {"Check", "Already updated", "", true, false},
    {"Check error", "Computer is not connected to the internet", "", false, true},
    {"Check error", kDownloadInfoError, "", false, true},
    {"Check error", kDownloadInfoError, "", false, true},
    {"Check error", kDownloadInfoError, "", false, true},
    {"Check error", "An error occured while checking files to be updated", "", true, true},
    {"Download", "UpDate is now downloading additional files to your computer", "Receiving", false, false},
    {"Download", "Download complete", "", false, false},
    {"Download error", "An error occured while downloading files", "", false, true},
    {"Update", "Closing application", "", false, false},
    {"Update", "UpDate is now updating additional files to your computer", "Updating", false, false},
    {"Update", "Update complete", "", false, false},
    {"Update error", "An error occured while updating files", "", false, true},
    {"Setup generation", "Compressing", "", false, false},
    {"Setup generation", "Checking compression", "", false, false},
    {"Setup generation", "Generating file", "", false, false},
    {"Setup generation", "Setup generation complete", "", false, false},
    {"Setup generation error", "An error occured while compressing files", "", false, true},
    {"Setup generation error", "An error occured while checking compressed files", "", false, true},
    {"Setup generation error", "An error occured while generating file", "", false, true},
}};

bool OneOf(uint8_t state, std::initializer_list<uint8_t> states) {
  for (uint8_t s : states) {
    if (s == state) return true;
  }
  return false;
}

}  // namespace

// The worker becomes idle on these states. kStateReset is among them, so a job's start must mark
// the worker busy after that state is set, not before.
bool StateEndsJob(uint8_t state) {
  return OneOf(state, {kStateReset, kStateNeedDownload, kStateNeedUpdate, kStateUpToDate, kStateNoNetwork,
                       kStateHeadError, kStateManifestError, kStateParseError, kStateCheckError, kStateDownloaded,
                       kStateDownloadError, kStateUpdated, kStateUpdateError, kStateSetupGenerated,
                       kStateCompressError, kStateCompressionCheckError, kStateSetupError, kStateAborted});
}
// Connecting and closing the application are not timed.
bool ElapsedTimerRuns(uint8_t state) {
  return OneOf(state, {kStateReceivingHeaders, kStateReceivingManifest, kStateChecking, kStateDownloading,
                       kStateUpdating, kStateCompressing, kStateCheckingCompression, kStateGeneratingSetup});
}
// A subset of the timed states. The others, such as kStateChecking, go on from the count reached
// before them.
bool ElapsedRestarts(uint8_t state) {
  return OneOf(state, {kStateReceivingHeaders, kStateReceivingManifest, kStateDownloading, kStateUpdating});
}

void FillStateReport(uint8_t state, const std::string& detail, const Translate& translate, StateReport& report) {
  report.state = state;
  report.detail = detail;
  report.remaining.clear();
  // Title, file, elapsed time and caption stay, so the window still shows what was interrupted.
  if (state == kStateAborted) {
    report.subtitle = translate("Aborted");
    report.status.clear();
    report.log_line.clear();
    report.speed.clear();
    return;
  }
  // A number beyond the table changes just the state, the detail and the remaining time.
  if (state >= kStates.size()) return;
  const StateTexts& texts = kStates[state];
  // An empty text is not passed to the translation, here and in the next two lines.
  report.title = *texts.title ? translate(texts.title) : "";
  report.subtitle = *texts.subtitle ? translate(texts.subtitle) : "";
  report.status = *texts.status ? translate(texts.status) + "..." : "";
  report.file_caption = state == kStateReset ? "" : translate(texts.process_caption ? "Current Process" : "Current File") + ":";
  // kStateDownloadError with the detail "timeout" gives "Download error: An error occured while
  // downloading files (timeout)". States that are not logged clear the line, so an old error is
  // not shown again.
  report.log_line = texts.logged ? std::string(texts.title) + ": " + texts.subtitle + " (" + detail + ")" : "";
  const bool receiving = OneOf(state, {kStateReceivingHeaders, kStateReceivingManifest});
  report.speed = receiving || state == kStateDownloading ? "0.0 KB/s" : "";
  // States in neither branch keep the elapsed text; kStateDownloaded, for example, still shows how
  // long the download took.
  if (ElapsedRestarts(state)) {
    report.elapsed = "00:00:00";
  } else if (OneOf(state, {kStateReset, kStateConnecting, kStateClosingApplication, kStateCompressing})) {
    report.elapsed.clear();
  }
  // States in neither branch keep the file text, so an error state still names the file being
  // handled.
  if (receiving) {
    report.file = "Information";
  } else if (OneOf(state, {kStateReset, kStateConnecting, kStateDownloaded, kStateClosingApplication,
                           kStateCompressing, kStateCheckingCompression, kStateGeneratingSetup,
                           kStateSetupGenerated})) {
    report.file.clear();
  }
}

}  // namespace tarvik::updater
