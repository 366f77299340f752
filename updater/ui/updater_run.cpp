// The self-pipe between the signal handler and the window's thread, and the
// order of the run's end: notifier, exit status, window, released workers.
#include "updater/ui/updater_run.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <memory>

#include "updater/ui/main_window.h"
#include "updater/engine/worker.h"

namespace tarvik::updater_ui {
namespace {

int g_signal_pipe[2] = {-1, -1};

// Runs on whichever thread the signal lands. Both ends never block: with
// the pipe full a cancel is pending anyway, and the reader drains it. The
// interrupted code keeps its errno.
void OnSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(g_signal_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

bool CatchCancelSignals() {
  if (g_signal_pipe[0] >= 0) return true;
  if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  return true;
}

int RunUpdaterWindow(std::vector<std::string> parameters) {
  // The window ends the run itself, also when it was never shown.
  QApplication::setQuitOnLastWindowClosed(false);
  auto window = std::make_unique<TfrmMain>(std::move(parameters));
  std::unique_ptr<QSocketNotifier> notifier;
  if (g_signal_pipe[0] >= 0) {
    notifier = std::make_unique<QSocketNotifier>(g_signal_pipe[0], QSocketNotifier::Read);
    TfrmMain* target = window.get();
    QObject::connect(notifier.get(), &QSocketNotifier::activated, target, [target] {
      // Signals that came together are one cancel.
      char bytes[64];
      while (::read(g_signal_pipe[0], bytes, sizeof bytes) > 0) {
      }
      target->CancelByUser();
    });
  }
  const int result = QApplication::exec();
  // From here on a signal finds no window: the teardown below handles
  // events while it waits for the worker, and the window must not be
  // cancelled from inside its own destruction.
  notifier.reset();
  const int status = window->ExitStatus();
  window.reset();
  updater::clsThread::WaitForReleasedWorkers();
  return result != 0 ? result : status;
}

}  // namespace tarvik::updater_ui
