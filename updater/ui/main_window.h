// TfrmMain of the Updater: the progress page and Cancel, the start-up
// sequence, the single-instance lock named by the caption, the link to the
// wizard, and the worker whose reports reach the widgets on this window's
// thread only. The reactions themselves live in UpdaterController.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "updater/engine/update_log.h"
#include "updater/engine/worker.h"
#include "updater/link/window_link.h"
#include "updater/ui/updater_arguments.h"
#include "updater/ui/updater_controller.h"

namespace tarvik::updater_ui {

// Tests: runs as a window's destruction begins, before its worker is waited
// for (that wait handles events, so anything may arrive there). Returns the
// hook it replaced; nullptr for none.
using TeardownHook = void (*)();
TeardownHook SetTeardownHook(TeardownHook hook);

class TfrmMain : public QWidget, private UpdaterView, private WorkerPort, private WizardPort {
  Q_OBJECT

 public:
  // `parameters`: the command line after the program's name.
  TfrmMain(std::vector<std::string> parameters, QWidget* parent = nullptr);
  ~TfrmMain() override;

  // The page's labels, for tests and screenshots.
  QLabel* TopTitleLabel() const { return top_title_; }
  QLabel* WorkFileNameLabel() const { return file_; }
  // Shows a report as the window would (screenshots).
  void ShowReportForPicture(const updater::StateReport& report) { ShowReport(report); }
  void SetFileProgress(int64_t position, int64_t maximum, const std::string& text);
  void SetOverallProgress(int64_t position, int64_t maximum, const std::string& text);

  // The save dialog of setup generation: the chosen file, ".exe" added
  // when missing; "" when cancelled.
  std::string ChooseSetupFile();

  // Cancel or the window's close command from the user.
  void CancelByUser();
  // The program's exit status: 1 after a job ended in an error state.
  int ExitStatus() const { return controller_ ? controller_->ExitStatus() : 0; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void StartTimerTimer();
  void OnLink(quint32 message, quint32 wparam, quint32 lparam);
  bool AcquireLock(const QString& caption);
  void SetFileText(const std::string& text);

  // UpdaterView
  void ShowReport(const updater::StateReport& report) override;
  void ClearPage() override;
  void SetWorkEnabled(bool enabled) override;
  bool IsShown() const override { return isVisible(); }
  void ShowWindow() override;
  void HideWindow() override { hide(); }
  void BringToFront() override;
  void SendBehind() override { lower(); }
  void CloseWindow() override;
  void ProcessMessages() override;
  void Sleep(int milliseconds) override;
  bool AskYesNo(const std::string& text) override;
  void Tell(const std::string& text) override;
  void PlainMessage(const std::string& text) override;
  std::string AskSetupPath() override { return ChooseSetupFile(); }
  void Log(const std::string& line) override;
  std::string Translate(const std::string& text) override;

  // WorkerPort
  bool StartCheck() override { return worker_ && worker_->StartCheck(); }
  bool StartDownload() override { return worker_ && worker_->StartDownload(); }
  bool StartInstall() override { return worker_ && worker_->StartInstall(); }
  bool StartSetup(const std::string& output_path) override {
    return worker_ && worker_->StartSetup(SetupOrderOf(arguments_, output_path));
  }
  void Abort(bool quiet) override {
    if (worker_) worker_->Abort(quiet);
  }
  void End() override { Abort(true); }
  std::string ManifestDate() const override { return worker_ ? worker_->ManifestDate() : std::string(); }

  // WizardPort
  pid_t WindowProcess(const std::string& caption) override;
  bool ProcessRunning(pid_t process) override;
  bool Post(const std::string& caption, int code, uint32_t value) override;
  bool PostClose(const std::string& caption) override;
  bool StartProgram(const std::string& path) override;

  std::vector<std::string> parameters_;
  UpdaterArguments arguments_;
  std::unique_ptr<UpdaterController> controller_;
  std::unique_ptr<updater::KxLogger> log_;
  updater::clsThread::Owner worker_;
  link::WindowListener listener_;
  QTimer start_timer_;
  QTimer elapsed_timer_;
  int lock_fd_ = -1;
  bool closing_ = false;
  // Set while the window is taken down: reports the worker still makes
  // while it is waited for reach the widgets, not the reactions.
  bool destroying_ = false;
  std::string file_text_;

  QLabel* top_title_ = nullptr;
  QLabel* top_status_ = nullptr;
  QLabel* file_ = nullptr;
  QLabel* speed_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* elapsed_ = nullptr;
  QLabel* remaining_ = nullptr;
  QLabel* file_caption_ = nullptr;
  QLabel* file_progress_text_ = nullptr;
  QLabel* overall_progress_text_ = nullptr;
  QProgressBar* file_bar_ = nullptr;
  QProgressBar* overall_bar_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QWidget* work_ = nullptr;
};

}  // namespace tarvik::updater_ui
