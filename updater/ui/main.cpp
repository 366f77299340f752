// The Updater program: reads its parameters, picks its interface language
// from parameter 6 among the wizard's catalogues beside it, and runs its
// window. Ctrl-C or SIGTERM acts as Cancel.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <cstring>

#include "updater/ui/main_window.h"
#include "updater/ui/updater_arguments.h"
#include "updater/worker.h"
#include "wizard/core/translator.h"

namespace {

int g_signal_pipe[2] = {-1, -1};

void OnSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(g_signal_pipe[1], &byte, 1);
}

constexpr char kUsage[] =
    "Usage: Updater PID MODE FLAGS MANIFEST_URL LAST_DATE LANGUAGE APP_FOLDER APP_EXE APP_TITLE UPDATER_TITLE\n"
    "               [TEMPLATE NUMBER PRODUCT CAPTION VERSION [TEXT]...]\n"
    "\n"
    "The update program that the Korvane wizard writes beside itself and starts.\n"
    "It checks the release manifest at MANIFEST_URL, downloads what differs into\n"
    "APP_FOLDER/Tmp/, installs it once the wizard (window APP_TITLE) has closed\n"
    "and starts APP_EXE again. FLAGS: 1 the wizard waits, 2 start hidden,\n"
    "4 download without asking, 8 install without asking. MODE 0 checks for\n"
    "updates. MODE 1 does the same, and when the installation is up to date asks\n"
    "for a file name and writes a setup program there: TEMPLATE (setup-template)\n"
    "followed by the installation and a record of NUMBER, PRODUCT (the folder\n"
    "the setup installs into), CAPTION, VERSION and up to ten TEXTs. An empty\n"
    "value is passed as \" \". With fewer than ten parameters the program ends\n"
    "at once. Ctrl-C cancels like the Cancel button.\n";

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  QApplication application(argc, argv);
  application.setQuitOnLastWindowClosed(false);
  std::vector<std::string> parameters(argv + 1, argv + argc);

  const QString folder = QCoreApplication::applicationDirPath();
  korvane::TheTranslator() = korvane::Translator((folder + QStringLiteral("/locale")).toStdString());
  if (parameters.size() >= 6) {
    korvane::TheTranslator().SelectLanguage(tarvik::updater_ui::InterfaceLanguage(parameters[5]));
  }

  auto window = std::make_unique<tarvik::updater_ui::TfrmMain>(parameters);
  if (::pipe2(g_signal_pipe, O_CLOEXEC) == 0) {
    auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, window.get(), [&window] {
      char byte;
      [[maybe_unused]] const ssize_t got = ::read(g_signal_pipe[0], &byte, 1);
      window->CancelByUser();
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
  }
  const int result = application.exec();
  window.reset();
  tarvik::updater::clsThread::WaitForReleasedWorkers();
  return result;
}
