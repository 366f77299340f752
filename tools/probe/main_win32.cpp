// vci_probe.exe: checks a VCI through Tarvik_32.dll exactly as a J2534
// application would, printing every call with its result, and exits
// non-zero when a step fails. Uses the connection settings and the VCI the
// environment points the library at.

#include <atomic>
#include <iostream>
#include <string>
#include <string_view>

#include "tools/probe/probe_run.h"
#include "tools/probe/program_host.h"

namespace {

constexpr char kUsage[] =
    "usage: vci_probe [--library PATH]\n"
    "\n"
    "Opens the VCI through the J2534 driver library and runs a short diagnostic\n"
    "session: versions, VCI information, an ISO15765 channel at 500 kbit/s, the\n"
    "vehicle's VIN and engine speed over OBD-II, the battery voltage, then\n"
    "disconnect and close. Each call is printed with its J2534 status.\n"
    "\n"
    "  --library PATH  the driver library to load (default: the shipped library\n"
    "                  beside this program)\n"
    "  --help          this text\n"
    "\n";
constexpr char kExitCodes[] =
    "Exit status: 0 when every step passed, 1 when one failed, 2 for a usage\n"
    "error or a library that cannot be loaded, 130 when stopped by Ctrl-C.\n";

std::atomic<bool> g_stop{false};

void PrintUsage(std::ostream& out) { out << kUsage << tarvik::probe::SettingsHint() << kExitCodes; }

}  // namespace

int main(int argc, char** argv) {
  std::string library = tarvik::probe::DefaultLibraryPath("Tarvik_32.dll");
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      PrintUsage(std::cout);
      return 0;
    }
    if (arg == "--library" && i + 1 < argc && argv[i + 1][0] != '\0') {
      library = argv[++i];
      continue;
    }
    std::cerr << "vci_probe: unknown or incomplete option '" << arg << "'\n\n";
    PrintUsage(std::cerr);
    return tarvik::probe::kExitUnusable;
  }

  tarvik::probe::InstallStopHandler(g_stop);
  return tarvik::probe::ProbeNativeLibrary(library, std::cout, std::cerr, g_stop);
}
