// The Updater program: reads its parameters, picks its interface language
// from parameter 6 among the wizard's catalogues beside it, and runs its
// window. Ctrl-C or SIGTERM acts as Cancel.
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "i18n/translator.h"
#include "updater/engine/update_log.h"
#include "updater/ui/updater_arguments.h"
#include "updater/ui/updater_run.h"

namespace {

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
    "at once. APP_FOLDER (empty: the current folder) must be an existing folder\n"
    "holding APP_EXE. Ctrl-C cancels like the Cancel button.\n"
    "Exit status: 0 done, 1 a check, download, install or setup failed, 2 the\n"
    "parameters were refused (nothing was changed).\n";

// The reason, the usage and status 2 for parameters the program refuses;
// a folder that is not the installation is noted in the update log too.
int Refuse(const std::string& reason, bool log) {
  std::fprintf(stderr, "Updater: %s\n\n%s", reason.c_str(), kUsage);
  if (log) tarvik::updater::KxLogger(tarvik::updater::UpdateLogPath()).Write("Refused: " + reason);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // From the first instruction a signal is only noted: the window acts on
  // it once its event loop runs, and a run refused before that ends anyway.
  tarvik::updater_ui::CatchCancelSignals();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  std::vector<std::string> parameters(argv + 1, argv + argc);
  char current[4096];
  const tarvik::updater_ui::UpdaterArguments arguments =
      tarvik::updater_ui::ParseUpdaterArguments(parameters, ::getcwd(current, sizeof current) ? current : "");
  if (arguments.complete) {
    const std::string refused = tarvik::updater_ui::ArgumentRefusal(arguments);
    if (!refused.empty()) return Refuse(refused, false);
    const std::string foreign = tarvik::updater_ui::InstallationRefusal(arguments);
    if (!foreign.empty()) return Refuse(foreign, true);
  }
  QApplication application(argc, argv);

  const QString folder = QCoreApplication::applicationDirPath();
  korvane::TheTranslator() = korvane::Translator((folder + QStringLiteral("/locale")).toStdString());
  if (parameters.size() >= 6) {
    korvane::TheTranslator().SelectLanguage(tarvik::updater_ui::InterfaceLanguage(parameters[5]));
  }

  return tarvik::updater_ui::RunUpdaterWindow(std::move(parameters));
}
