// Korvane, the setup wizard: command line, the single-instance guard, the
// main window, and a clean stop on Ctrl-C (the window closes without saving,
// as with its close box). With --register it writes the machine-wide J2534
// registration alone, without a window (run by an administrator, or by the
// package build for the package's own paths).
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "i18n/translator.h"
#include "platform/registry.h"
#include "settings/settings_keys.h"
#include "wizard/core/loaded_library.h"
#include "wizard/core/utilities.h"
#include "wizard/settings/pass_thru_registration.h"
#include "wizard/ui/main_window.h"
#include "wizard/ui/single_instance.h"
#include "wizard/update/update_hook.h"

namespace {

// OnSignal writes to end 1 and the notifier in main watches end 0. Both are -1 until socketpair
// fills them.
int g_signal_pipe[2] = {-1, -1};

// Runs in signal context, where Qt must not be called. write() is allowed there, so the handler
// just sends a byte and leaves the closing to the event loop.
void OnSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(g_signal_pipe[1], &byte, 1);
}

void PrintHelp() {
  std::printf(
      "Usage: Korvane [--help]\n"
      "       Korvane --register [FOLDER]\n"
      "\n"
      "The setup wizard of the pass-thru VCI: choose a language, switch the VCI on,\n"
      "choose its connection (USB virtual COM port or Bluetooth address) and the\n"
      "log switch, then test the VCI through the driver library beside this program.\n"
      "\n"
      "Settings:     $XDG_CONFIG_HOME/Korvane.reg (default ~/.config/Korvane.reg)\n"
      "Registration: /etc/PassThruSupport.04.04/ ($KORVANE_MACHINE_CONFIG_DIR), and\n"
      "              ~/.passthru/quorbin_rx441x.json naming libTarvik_32_int32.so\n"
      "Serial ports: COM<n> is /dev/ttyUSB<n-1>, or $TARVIK_COM_DIR/COM<n> when set\n"
      "VCI test:     KORVANE_VCI_DEADLINE_MS and KORVANE_VCI_RETRY_MS change the\n"
      "              60000 ms deadline and the 1000 ms retry interval\n"
      "\n"
      "--register writes the machine-wide registration (as administrator: sudo)\n"
      "for the driver library this program loads, or for the installation in the\n"
      "absolute FOLDER (its libTarvik_32.so and Korvane), and ends.\n");
}

// --register: the machine-wide registration alone.
int RegisterForAllUsers(const char* folder) {
  using tarvik::settings::Registration;
  std::string library, program;
  if (folder != nullptr) {
    // The path is stored for other programs to read, and a relative one would depend on each
    // reader's current folder. Exit code 2 marks a wrong command line, as it does in main.
    if (folder[0] != '/') {
      std::fprintf(stderr, "Korvane: --register needs an absolute folder, not '%s'\n", folder);
      return 2;
    }
    library = std::string(folder) + "/" + std::string(tarvik::settings::kDriverLibraryFile);
    program = std::string(folder) + "/Korvane";
  } else {
    library = korvane::DriverLibraryFile();
    std::error_code error;
    program = std::filesystem::read_symlink("/proc/self/exe", error).string();
  }
  // Used for the messages only; RegisterPassThru opens the key by itself.
  const std::string file =
      tarvik::platform::RegistryKey::KeyFilePath(tarvik::platform::Hive::kLocalMachine, tarvik::settings::kPassThruKey);
  // A registration already in place ends with 0 just like a new one, so the command can be
  // repeated. Failure to write leaves the switch and ends with 1.
  switch (tarvik::settings::RegisterPassThru(library, program)) {
    case Registration::kWritten:
      std::printf("Registered %s in %s\n", library.c_str(), file.c_str());
      return 0;
    case Registration::kInPlace:
      std::printf("%s names %s already\n", file.c_str(), library.c_str());
      return 0;
    case Registration::kNotWritten:
      break;
  }
  std::fprintf(stderr, "Korvane: cannot write %s; run this as administrator (sudo)\n", file.c_str());
  return 1;
}

// A positive number of milliseconds from the environment, or `fallback`.
uint32_t EnvironmentMs(const char* name, uint32_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  // The whole text must be a number from 1 to 3600000 (one hour). "1500" gives 1500, while "0",
  // "1500ms" and "4000000" give the fallback. A number too large for strtoul comes back as its
  // maximum and fails the upper limit as well.
  if (*end != '\0' || value == 0 || value > 3600000ul) return fallback;
  return static_cast<uint32_t>(value);
}

}  // namespace

// The Updater program this file carries.
extern "C" const char korvane_updater_image_begin[];
// The two symbols mark the first byte of the image and the place just past its last.
extern "C" const char korvane_updater_image_end[];

std::string_view UpdaterImage() {
  // The length is the distance between the symbols, so zero bytes inside the image do not cut it
  // short. The view points into the program itself and stays valid while it runs.
  return {korvane_updater_image_begin, static_cast<size_t>(korvane_updater_image_end - korvane_updater_image_begin)};
}

int main(int argc, char** argv) {
  // Handled before QApplication exists, so registering needs no display. With more than one
  // argument after it, --register falls through to the loop and is refused as unknown.
  if (argc >= 2 && argc <= 3 && std::strcmp(argv[1], "--register") == 0) {
    return RegisterForAllUsers(argc == 3 ? argv[2] : nullptr);
  }
  // The first argument decides: it either prints the help or is reported as unknown, and both
  // return.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintHelp();
      return 0;
    }
    std::fprintf(stderr, "Korvane: unknown argument '%s' (see --help)\n", argv[i]);
    return 2;
  }

  QApplication app(argc, argv);
  const QString caption = QStringLiteral("Korvane ") + QString::fromStdString(korvane::ShortVersionText());
  QApplication::setApplicationDisplayName(caption);
  QApplication::setApplicationName(QStringLiteral("Korvane"));

  korvane::ui::SingleInstance instance(caption);
  // Not getting the single-instance place is a normal end, not an error, so the exit code is 0.
  if (!instance.Acquire()) return 0;

  // Must succeed before the handlers are installed, since OnSignal writes to this pair.
  // SOCK_CLOEXEC keeps the descriptors out of programs the wizard executes.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signal_pipe) != 0) {
    std::perror("Korvane: socketpair");
    return 1;
  }
  QSocketNotifier notifier(g_signal_pipe[0], QSocketNotifier::Read);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // System calls interrupted by these signals are resumed where possible instead of failing with
  // EINTR.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  const QString folder = QCoreApplication::applicationDirPath();
  // Done before the window is built, because widgets such as the connection frame translate their
  // texts in their constructors.
  korvane::TheTranslator() = korvane::Translator((folder + QStringLiteral("/locale")).toStdString());
  korvane::ui::TfrmMain window({folder, QCoreApplication::applicationFilePath()});
  // The fallbacks equal the defaults of VciTestTiming, so without the two variables the test keeps
  // its usual deadline and retry interval.
  window.Flow().SetVciTestClock(korvane::SystemTestClock(),
                                {EnvironmentMs("KORVANE_VCI_DEADLINE_MS", 60000),
                                 EnvironmentMs("KORVANE_VCI_RETRY_MS", 1000)},
                                100);
  QObject::connect(&instance, &korvane::ui::SingleInstance::activationRequested, &window,
                   &korvane::ui::TfrmMain::BringToFront);
  // Runs in the event loop, where Qt calls are allowed again. The byte has to be read, or the
  // notifier would go on firing for the same signal.
  QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
    char byte;
    [[maybe_unused]] const ssize_t ignored = ::read(g_signal_pipe[0], &byte, 1);
    QApplication::closeAllWindows();
    QApplication::quit();
  });
  window.show();
  window.FormCreate();
  // Declared after the window it points to, so it is destroyed first. The image is passed as a
  // function and fetched only when that is called.
  korvane::update::UpdateHook update_check(&window, folder, QCoreApplication::applicationFilePath(), caption,
                                           [] { return UpdaterImage(); });
  return app.exec();
}
