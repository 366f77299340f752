// The Qt and POSIX side of the wizard's update check.
#include "wizard/update/update_hook.h"

#include <spawn.h>
#include <sys/wait.h>

#include <QApplication>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "i18n/translator.h"
#include "updater/net/network_available.h"
#include "wizard/settings/dll_config.h"
#include "wizard/ui/message_dialog.h"

// Ties TUpdater to the wizard's window, the Qt event loop and child processes. The constructor
// fills in the updater's settings and callbacks, opens the link listener and starts a one-shot
// timer, whose handler runs the automatic check. From then on control passes both ways: link
// messages go into TUpdater::HandleLinkMessage(), and TUpdater calls back through the callbacks
// and the UpdateSystem overrides below.
extern char** environ;

namespace korvane::update {

UpdateHook::UpdateHook(QWidget* window, const QString& folder, const QString& program, const QString& caption,
                       std::function<std::string_view()> image, QObject* parent)
    : QObject(parent), window_(window), folder_(folder), updater_(std::make_unique<TUpdater>(*this)) {
  TUpdater& u = *updater_;
  // With a period of 0 an automatic check ignores the date of the last update and starts the
  // Updater whenever there is a network.
  u.CheckPeriodDays = 0;
  u.Flags = 7;
  u.DefaultUrl = tarvik::settings::BuiltInManifestUrl();
  // The trailing slash is needed: TUpdater joins file names by plain concatenation, as in
  // AppFolder + "Updater".
  u.AppFolder = folder.toStdString() + "/";
  u.AppExe = program.toStdString();
  u.AppTitle = caption.toStdString();
  // Handed to the Updater as a parameter and also used to find its window and post to it, so both
  // uses need the same text.
  u.UpdaterTitle = "UpDate " + u.AppTitle;
  u.UpdaterImage = std::move(image);
  u.OnMessage = [this](const std::string& text) { ui::AskOrTell(window_, text, 1); };
  u.OnQuestion = [this](const std::string& text) {
    // Every result but the right button's counts as a no.
    return ui::AskOrTell(window_, text, 2) == MessageDialogModel::kRightResult;
  };
  u.OnUpdaterAccepted = [this] {
    if (window_) window_->lower();
  };
  u.OnCloseRequest = [this](int32_t) {
    // window_ is a QPointer and turns null when the window is destroyed, hence the test in each
    // callback.
    if (window_) window_->close();
  };
  u.OnTerminate = [] { QCoreApplication::quit(); };

  listener_.Listen(caption);
  connect(&listener_, &tarvik::link::WindowListener::messageReceived, this,
          [this](quint32 message, quint32 wparam, quint32 lparam) {
            // A plain close command is handled here and never reaches the updater.
            if (message == tarvik::link::kCloseMessage) {
              if (window_) window_->close();
              return;
            }
            // The code is the low byte of wparam read as signed, so 0xFF arrives as -1.
            updater_->HandleLinkMessage(static_cast<int8_t>(wparam & 0xFFu), lparam);
          });
  connect(&listener_, &tarvik::link::WindowListener::messageRefused, this, [](const QString& reason) {
    std::fprintf(stderr, "Korvane: link: %s\n", reason.toLocal8Bit().constData());
  });
  run_updater_timer_.setSingleShot(true);
  run_updater_timer_.setInterval(1000);
  connect(&run_updater_timer_, &QTimer::timeout, this, &UpdateHook::RunUpdaterTimerTimer);
  run_updater_timer_.start();
}

// Members go in reverse order of declaration: the timer and the listener are gone before updater_,
// so no message can reach a destroyed updater.
UpdateHook::~UpdateHook() = default;

void UpdateHook::RunUpdaterTimerTimer() {
  if (QFileInfo::exists(folder_ + QLatin1Char('/') + QLatin1String(kPackagedMarker))) {
    status_ = QStringLiteral("No update check: this installation is managed by the package manager (%1)")
                  .arg(QLatin1String(kPackagedMarker));
    std::fprintf(stderr, "Korvane: %s\n", status_.toLocal8Bit().constData());
    return;
  }
  status_ = QStringLiteral("Update check started");
  // The Updater speaks the language the wizard shows (its two-letter code).
  std::string language = TheTranslator().Language();
  // "en" becomes "EN". The lambda takes unsigned char because toupper() is undefined for negative
  // values.
  std::transform(language.begin(), language.end(), language.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  updater_->Language = language;
  updater_->CheckForUpdates(false);
}

std::time_t UpdateHook::Now() { return std::time(nullptr); }

bool UpdateHook::NetworkAvailable() {
  std::string detail;
  return tarvik::updater::NetworkAvailable(detail);
}

pid_t UpdateHook::WindowProcess(const std::string& caption) {
  return tarvik::link::WindowProcess(QString::fromStdString(caption));
}

bool UpdateHook::Post(const std::string& caption, int code, uint32_t value) {
  return tarvik::link::PostLink(QString::fromStdString(caption), code, value);
}

bool UpdateHook::PostClose(const std::string& caption) {
  return tarvik::link::PostCloseCommand(QString::fromStdString(caption));
}

pid_t UpdateHook::Start(const std::string& program, const std::vector<std::string>& arguments, std::string& failure) {
  std::vector<char*> argv;
  // The pointers borrow from `program` and `arguments`, which both outlive the call. The list
  // starts with the program itself and must end with a null pointer.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t process = 0;
  // Takes the path as it is, without a search in PATH, and returns the error number instead of
  // setting errno.
  const int error = ::posix_spawn(&process, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (error != 0) {
    failure = std::strerror(error);
    return 0;
  }
  return process;
}

bool UpdateHook::Running(pid_t process) {
  int status = 0;
  // 0 means the child is still running. Once it has ended, this call collects it and returns its
  // id; an id that is no child gives -1. Both count as not running.
  return ::waitpid(process, &status, WNOHANG) == 0;
}

// Lets link messages in while TUpdater waits in a loop, so HandleLinkMessage() can run in the
// middle of LaunchUpdater().
void UpdateHook::ProcessMessages() { QCoreApplication::processEvents(); }

void UpdateHook::Sleep(int milliseconds) { QThread::msleep(static_cast<unsigned long>(milliseconds)); }

void UpdateHook::RestoreAndFront() {
  if (!window_) return;
  // Clears only the minimised bit, so a maximised window comes back maximised.
  window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
  window_->raise();
  window_->activateWindow();
}

}  // namespace korvane::update
