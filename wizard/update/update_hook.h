// The wizard's side of the update path on its window: the link listener
// named by the window caption, the start-up timer that runs the check about
// a second after start, and the system calls TUpdater needs. An
// installation marked "PACKAGED" (managed by the package manager) runs no
// check and says so.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "updater/link/window_link.h"
#include "wizard/update/updater_launch.h"

namespace korvane::update {

// The file in the installation folder that marks a packaged installation.
constexpr const char* kPackagedMarker = "PACKAGED";

class UpdateHook : public QObject, public UpdateSystem {
  Q_OBJECT

 public:
  // `folder` is the wizard's folder, `program` its full path, `caption` its
  // window caption, `image` the Updater it carries.
  UpdateHook(QWidget* window, const QString& folder, const QString& program, const QString& caption,
             std::function<std::string_view()> image, QObject* parent = nullptr);
  ~UpdateHook() override;

  TUpdater& Updater() { return *updater_; }
  // Where the check would start: the status of the last timer run.
  const QString& Status() const { return status_; }

  std::time_t Now() override;
  bool NetworkAvailable() override;
  pid_t WindowProcess(const std::string& caption) override;
  bool Post(const std::string& caption, int code, uint32_t value) override;
  bool PostClose(const std::string& caption) override;
  pid_t Start(const std::string& program, const std::vector<std::string>& arguments, std::string& failure) override;
  bool Running(pid_t process) override;
  void ProcessMessages() override;
  void Sleep(int milliseconds) override;
  void RestoreAndFront() override;

 private:
  void RunUpdaterTimerTimer();

  QPointer<QWidget> window_;
  QString folder_;
  QString status_;
  std::unique_ptr<TUpdater> updater_;
  tarvik::link::WindowListener listener_;
  QTimer run_updater_timer_;
};

}  // namespace korvane::update
