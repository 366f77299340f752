// The Updater window's logic without widgets: the start-up sequence after
// the arguments are read, the reaction to each worker state, the link
// messages from the wizard, and NotifyWizard, ShowIfHidden, ResetPage and
// RestartWizard. It acts through three ports that the window (or a test)
// provides.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "updater/engine/state_table.h"
#include "updater/ui/updater_arguments.h"

namespace tarvik::updater_ui {

// What the controller asks of the window.
class UpdaterView {
 public:
  virtual ~UpdaterView() = default;
  virtual void ShowReport(const updater::StateReport& report) = 0;
  // Empties every text and bar and enables the window and Cancel.
  virtual void ClearPage() = 0;
  virtual void SetWorkEnabled(bool enabled) = 0;
  virtual bool IsShown() const = 0;
  virtual void ShowWindow() = 0;
  // Takes the window off the screen; the program still runs.
  virtual void HideWindow() = 0;
  virtual void BringToFront() = 0;
  virtual void SendBehind() = 0;
  virtual void CloseWindow() = 0;
  virtual void ProcessMessages() = 0;
  virtual void Sleep(int milliseconds) = 0;
  // The message dialog: mode 4 (true for Yes) and mode 3.
  virtual bool AskYesNo(const std::string& text) = 0;
  virtual void Tell(const std::string& text) = 0;
  // A plain message box outside the dialog's look.
  virtual void PlainMessage(const std::string& text) = 0;
  // Mode 1 at state 7: the setup file to write, "" when cancelled.
  virtual std::string AskSetupPath() = 0;
  virtual void Log(const std::string& line) = 0;
  virtual std::string Translate(const std::string& text) = 0;
};

// The worker as the window drives it.
class WorkerPort {
 public:
  virtual ~WorkerPort() = default;
  virtual bool StartCheck() = 0;
  virtual bool StartDownload() = 0;
  virtual bool StartInstall() = 0;
  // Mode 1: setup generation into `output_path`.
  virtual bool StartSetup(const std::string& output_path) = 0;
  virtual void Abort(bool quiet) = 0;
  // Asks the worker to end; may be called from inside its report.
  virtual void End() = 0;
  virtual std::string ManifestDate() const = 0;
};

// The wizard's side of the link.
class WizardPort {
 public:
  virtual ~WizardPort() = default;
  // The process behind the window `caption`, 0 when none.
  virtual pid_t WindowProcess(const std::string& caption) = 0;
  virtual bool ProcessRunning(pid_t process) = 0;
  virtual bool Post(const std::string& caption, int code, uint32_t value) = 0;
  virtual bool PostClose(const std::string& caption) = 0;
  virtual bool StartProgram(const std::string& path) = 0;
};

class UpdaterController {
 public:
  UpdaterController(const UpdaterArguments& arguments, UpdaterView& view, WorkerPort& worker, WizardPort& wizard);

  // The state reactions (called on the window's thread, inside the report).
  void OnState(const updater::StateReport& report);
  // A link message from the wizard (codes 12 to 14; others are unknown).
  void OnLinkMessage(int code);
  // Cancel or the window's close command.
  void OnCancel();

  // Tells the wizard `code`; with `restart_wizard` (after an installation)
  // the wizard is started first, or, when this program tells the user
  // itself, once the user has answered.
  void NotifyWizard(int code, uint32_t value, bool restart_wizard = false);
  void ShowIfHidden();
  void ResetPage();
  void RestartWizard();

  bool WizardRunning() const { return wizard_running_; }
  // 1 once a job has ended in an error state (the program's exit status),
  // else 0.
  int ExitStatus() const { return failed_ ? 1 : 0; }

 private:
  bool Hidden() const { return (arguments_.flags & link::kFlagHidden) != 0; }
  uint32_t DateValue() const;
  void EndAndClose();
  // Closes the window the first time only (the worker is left as it is).
  void CloseOnce();
  void CloseWizard();
  // This program's own dialog for `code` (the wizard waits silently) and
  // what the answer starts.
  void AskOrTell(int code);

  UpdaterArguments arguments_;
  UpdaterView& view_;
  WorkerPort& worker_;
  WizardPort& wizard_;
  bool wizard_running_ = true;
  bool closed_ = false;
  bool failed_ = false;
};

}  // namespace tarvik::updater_ui
