// The Updater's reactions, following the order the wizard relies on: the
// wizard is told before the window closes, and asked to close before the
// installation replaces its files.
#include "updater/ui/updater_controller.h"

#include "updater/link/command_line.h"
#include "updater/link/link_message.h"

namespace tarvik::updater_ui {
namespace {

using namespace updater;

// The wait for the wizard after mClose: its process is looked at every
// 100 ms, for at most 13 s (the 3 s pause and 100 rounds of 100 ms).
constexpr int kCloseLookMs = 100;
constexpr int kCloseLooks = 130;
// With kCloseLookMs between looks, a restarted wizard gets about 10 s to show its window.
constexpr int kRestartLooks = 100;

}  // namespace

// The arguments are copied, but the view and both ports are held by reference and must outlive the
// controller.
UpdaterController::UpdaterController(const UpdaterArguments& arguments, UpdaterView& view, WorkerPort& worker,
                                     WizardPort& wizard)
    : arguments_(arguments), view_(view), worker_(worker), wizard_(wizard) {}

uint32_t UpdaterController::DateValue() const { return link::DateValue(worker_.ManifestDate()); }

// `closed_` is set before the calls out, so a nested or later call does nothing. CloseOnce shares
// the flag: whichever runs first decides whether End is called.
void UpdaterController::EndAndClose() {
  if (closed_) return;
  closed_ = true;
  worker_.End();
  view_.CloseWindow();
}

void UpdaterController::CloseOnce() {
  if (closed_) return;
  closed_ = true;
  view_.CloseWindow();
}

// Runs before a job starts, so that texts and bars of the previous step are gone when its first
// report arrives.
void UpdaterController::ResetPage() {
  view_.ClearPage();
  view_.BringToFront();
  view_.ProcessMessages();
}

void UpdaterController::ShowIfHidden() {
  // A cancelled run shows nothing more.
  if (closed_ || !Hidden() || view_.IsShown()) return;
  view_.ShowWindow();
  NotifyWizard(link::mShowed, 0);
}

// Returns once a window titled AppTitle exists, because the caller posts its message to that title
// next. When the wait runs out it returns all the same, and that post then reports whether it was
// delivered.
void UpdaterController::RestartWizard() {
  if (!wizard_.StartProgram(arguments_.AppExe)) {
    view_.Log("Unable to start " + arguments_.AppExe);
    return;
  }
  for (int look = 0; look < kRestartLooks; ++look) {
    if (wizard_.WindowProcess(arguments_.AppTitle) != 0) return;
    view_.ProcessMessages();
    // Cancelled meanwhile (Cancel, a signal): the wizard is on its way, the
    // run ends without waiting for its window.
    if (closed_) return;
    view_.Sleep(kCloseLookMs);
  }
}

// Each report is shown first and then decides the next step. The states that need an answer leave
// the window open, while final states tell the wizard before EndAndClose, since closing marks the
// run as over.
void UpdaterController::OnState(const StateReport& report) {
  // Only the error states carry a log line.
  if (!report.log_line.empty()) {
    // Never reset, so one logged error fixes the exit status at 1 for the whole run.
    failed_ = true;
    view_.Log(report.log_line);
  }
  view_.ShowReport(report);
  switch (report.state) {
    case kStateConnecting:
    case kStateDownloading:
      view_.BringToFront();
      view_.ProcessMessages();
      break;
    case kStateNeedDownload:
      view_.SetWorkEnabled(false);
      // With the flag set, the job starts at once and the wizard is not asked; otherwise the run
      // waits for mStartDownload, from the wizard or from this program's own question.
      if (arguments_.flags & link::kFlagAutoDownload) {
        ResetPage();
        worker_.StartDownload();
      } else {
        ShowIfHidden();
        NotifyWizard(link::mNeedDownload, 0);
      }
      break;
    case kStateNeedUpdate:
    case kStateDownloaded:
      view_.SetWorkEnabled(false);
      if (arguments_.flags & link::kFlagAutoInstall) {
        ResetPage();
        worker_.StartInstall();
      } else {
        ShowIfHidden();
        NotifyWizard(link::mNeedUpdate, 0);
      }
      break;
    case kStateUpToDate:
      if (arguments_.mode == 1) {
        ShowIfHidden();
        const std::string path = view_.AskSetupPath();
        if (path.empty()) {
          NotifyWizard(link::mAborted, 0);
        } else {
          ResetPage();
          // A started setup leaves the switch here and keeps the window open for its own reports;
          // a refused start falls through to EndAndClose below.
          if (worker_.StartSetup(path)) break;
          NotifyWizard(link::mErrorGenSetup, 0);
        }
      } else {
        NotifyWizard(link::mAlreadyUpdated, DateValue());
      }
      EndAndClose();
      break;
    case kStateNoNetwork:
      NotifyWizard(link::mErrorNotOnline, 0);
      EndAndClose();
      break;
    case kStateHeadError:
    case kStateManifestError:
    case kStateParseError:
    case kStateCheckError:
    case kStateDownloadError:
      NotifyWizard(link::mErrorDownloading, 0);
      EndAndClose();
      break;
    case kStateClosingApplication:
      view_.BringToFront();
      // Goes to CloseWizard and returns only when the wizard has ended, the wait has run out or
      // the run was cancelled. ShowIfHidden comes after it and shows nothing if the run was
      // cancelled meanwhile.
      NotifyWizard(link::mClose, 0);
      ShowIfHidden();
      break;
    case kStateUpdated:
      // Restarts the wizard only if CloseWizard found it running. The flag starts as true and
      // changes nowhere else.
      NotifyWizard(link::mUpdateDone, DateValue(), wizard_running_);
      EndAndClose();
      break;
    case kStateUpdateError:
      NotifyWizard(link::mErrorUpdating, 0, wizard_running_);
      EndAndClose();
      break;
    case kStateSetupGenerated:
      NotifyWizard(link::mGenSetupDone, DateValue());
      EndAndClose();
      break;
    case kStateCompressError:
    case kStateCompressionCheckError:
    case kStateSetupError:
      NotifyWizard(link::mErrorGenSetup, 0);
      EndAndClose();
      break;
    case kStateAborted:
      NotifyWizard(link::mAborted, 0);
      EndAndClose();
      break;
    default:
      break;
  }
}

void UpdaterController::OnLinkMessage(int code) {
  // The range test keeps unknown codes away from LinkCodeName; they are logged and then ignored by
  // the switch.
  view_.Log("Receive: " + (code >= link::mStartDownload && code <= link::mAbort ? link::LinkCodeName(code)
                                                                                 : std::string("UNKNOWN")));
  switch (code) {
    case link::mStartDownload:
      ResetPage();
      worker_.StartDownload();
      break;
    case link::mStartUpdate:
      ResetPage();
      worker_.StartInstall();
      break;
    case link::mAbort:
      // An abort from the wizard is passed on as quiet, one from the user in OnCancel is not. Both
      // stop the worker through Abort and so use CloseOnce, which does not call End.
      worker_.Abort(true);
      CloseOnce();
      break;
    default:
      break;
  }
}

void UpdaterController::OnCancel() {
  worker_.Abort(false);
  CloseOnce();
}

void UpdaterController::CloseWizard() {
  // The process is noted before the close requests, because the window can disappear while the
  // program is still running; the loop below waits for the process itself.
  const pid_t wizard = wizard_.WindowProcess(arguments_.AppTitle);
  if (wizard == 0) {
    wizard_running_ = false;
    return;
  }
  wizard_running_ = true;
  wizard_.Post(arguments_.AppTitle, link::mClose, 0);
  wizard_.PostClose(arguments_.AppTitle);
  for (int look = 0; look < kCloseLooks; ++look) {
    view_.ProcessMessages();
    // Cancelled meanwhile (Cancel, a signal): the install will not run.
    if (closed_ || !wizard_.ProcessRunning(wizard)) return;
    view_.Sleep(kCloseLookMs);
  }
  view_.PlainMessage("UpDate Error: Close " + arguments_.AppTitle);
}

void UpdaterController::NotifyWizard(int code, uint32_t value, bool restart_wizard) {
  view_.Log("Send: " + (code <= link::mClose ? link::LinkCodeName(code) : std::string("UNKNOWN")));
  if (code == link::mClose) {
    CloseWizard();
    return;
  }
  // In wait mode this program talks to the user and the wizard only hears the code. Without the
  // flag the window steps behind and the wizard is left to react.
  if (arguments_.flags & link::kFlagWait) {
    view_.BringToFront();
    if (restart_wizard && view_.IsShown()) {
      // The restarted wizard comes up once the user has read the result,
      // so that its window does not cover it, and finds the screen free of
      // this program's window; it hears the result then.
      AskOrTell(code);
      view_.HideWindow();
      RestartWizard();
      wizard_.Post(arguments_.AppTitle, code, value);
      return;
    }
    if (restart_wizard) RestartWizard();
    // Here the wizard hears the code before the user is asked, unlike in the restart branch above.
    wizard_.Post(arguments_.AppTitle, code, value);
    if (!view_.IsShown()) {
      EndAndClose();
      return;
    }
    AskOrTell(code);
    return;
  }
  if (restart_wizard) RestartWizard();
  view_.SendBehind();
  view_.ProcessMessages();
  // A failed post means no wizard is there to answer, so the user is told and the run ends.
  if (!wizard_.Post(arguments_.AppTitle, code, value)) {
    view_.PlainMessage("UpDate Error: " + arguments_.AppTitle + " closed");
    EndAndClose();
    return;
  }
  // A window that is not shown ends the run after any code but mClose. OnState therefore calls
  // ShowIfHidden before it sends a code that needs an answer.
  if (view_.IsShown()) return;
  EndAndClose();
}

void UpdaterController::AskOrTell(int code) {
  // In the order of the link codes from mAlreadyUpdated to mErrorGenSetup, since the code minus
  // mAlreadyUpdated is the index; a new code in that range needs its text at the same place.
  static const char* const kResults[] = {"NEW UPDATES NOT FOUND",
                                         "UPDATING SUCCESSFULLY COMPLETED",
                                         "SETUP GENERATION SUCCESSFULLY COMPLETED",
                                         "INTERNET CONNECTION NOT AVAILABLE",
                                         "DOWNLOAD ERROR",
                                         "UPDATE ERROR",
                                         "SETUP GENERATION ERROR"};
  // A code outside the known range is reported as an error and then handled like an abort from the
  // wizard.
  if (code > link::mClose || code < 0) {
    view_.Tell(view_.Translate("ERROR"));
    OnLinkMessage(link::mAbort);
  } else if (code == link::mNeedDownload) {
    // The answer is fed in as if the wizard had sent it, so both ways of answering run the same
    // code: Yes resets the page and starts the download, No aborts and closes.
    OnLinkMessage(view_.AskYesNo(view_.Translate("NEW UPDATES FOUND, START DOWNLOADING?")) ? link::mStartDownload
                                                                                             : link::mAbort);
  } else if (code == link::mNeedUpdate) {
    OnLinkMessage(view_.AskYesNo(view_.Translate("UPDATES DOWNLOADED SUCCESFULLY, PROCEED INSTALLING?"))
                      ? link::mStartUpdate
                      : link::mAbort);
  } else if (code >= link::mAlreadyUpdated && code <= link::mErrorGenSetup) {
    view_.Tell(view_.Translate(kResults[code - link::mAlreadyUpdated]));
  }
}

}  // namespace tarvik::updater_ui
