// vci_probe: checks a VCI through the driver library exactly as a J2534
// application would, printing every call with its result, and exits
// non-zero when a step fails. Uses the connection settings and the VCI the
// environment points the library at.

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

#include "tools/probe/j2534_library.h"
#include "tools/probe/probe_session.h"

namespace {

constexpr char kUsage[] =
    "usage: vci_probe [--library PATH]\n"
    "\n"
    "Opens the VCI through the J2534 driver library and runs a short diagnostic\n"
    "session: versions, VCI information, an ISO15765 channel at 500 kbit/s, the\n"
    "vehicle's VIN and engine speed over OBD-II, the battery voltage, then\n"
    "disconnect and close. Each call is printed with its J2534 status.\n"
    "\n"
    "  --library PATH  the driver library to load (default: libTarvik_32.so in\n"
    "                  the lib folder beside this program's bin folder)\n"
    "  --help          this text\n"
    "\n"
    "The library reads its connection settings from ~/.config/Korvane.reg\n"
    "($XDG_CONFIG_HOME); TARVIK_COM_DIR points its serial ports elsewhere.\n"
    "Exit status: 0 when every step passed, 1 when one failed, 2 for a usage\n"
    "error or a library that cannot be loaded, 130 when stopped by Ctrl-C.\n";

static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set from a signal handler");
std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop = true; }

std::string DefaultLibrary() {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "libTarvik_32.so";
  self[n] = '\0';
  std::string folder(self);
  folder.erase(folder.rfind('/'));
  return folder + "/../lib/libTarvik_32.so";
}

}  // namespace

int main(int argc, char** argv) {
  std::string library = DefaultLibrary();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--library" && i + 1 < argc && argv[i + 1][0] != '\0') {
      library = argv[++i];
      continue;
    }
    std::cerr << "vci_probe: unknown or incomplete option '" << arg << "'\n\n" << kUsage;
    return 2;
  }

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  tarvik::probe::J2534Library driver;
  std::string error;
  if (!driver.Load(library, error)) {
    std::cerr << "vci_probe: cannot use the driver library " << library << ": " << error << "\n";
    return 2;
  }
  std::cout << "Driver library " << library << "\n";
  const tarvik::probe::ProbeResult result = tarvik::probe::RunProbe(driver.Api(), std::cout, g_stop);
  if (result.stopped) return 130;
  return result.passed ? 0 : 1;
}
