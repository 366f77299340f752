// vci_probe: checks a VCI through the driver library exactly as a J2534
// application would, printing every call with its result, and exits
// non-zero when a step fails. Uses the connection settings and the VCI the
// environment points the library at. Also registers the 32-bit-integer
// library in ~/.passthru and finds it there as such applications do.

#include <atomic>
#include <iostream>
#include <string>
#include <string_view>

#include "settings/passthru_json.h"
#include "settings/settings_keys.h"
#include "tools/probe/passthru_discovery.h"
#include "tools/probe/path_trust.h"
#include "tools/probe/probe_run.h"
#include "tools/probe/program_host.h"

namespace {

using tarvik::probe::IntegerWidth;

// The help text comes in two constants because PrintUsage puts the host's SettingsHint between
// them.
constexpr char kUsage[] =
    "usage: vci_probe [--int32] [--library PATH]\n"
    "       vci_probe --passthru\n"
    "       vci_probe --register [--library PATH]\n"
    "       vci_probe --describe [--library PATH]\n"
    "\n"
    "Opens the VCI through the J2534 driver library and runs a short diagnostic\n"
    "session: versions, VCI information, an ISO15765 channel at 500 kbit/s, the\n"
    "vehicle's VIN and engine speed over OBD-II, the battery voltage, then\n"
    "disconnect and close. Each call is printed with its J2534 status.\n"
    "\n"
    "  --library PATH  the driver library to load (default: libTarvik_32.so beside\n"
    "                  this program, or in the lib folder beside its bin folder)\n"
    "  --int32         the library declares every J2534 integer as 32 bits (default\n"
    "                  library: libTarvik_32_int32.so); without it they are long\n"
    "  --passthru      find the driver as applications that read ~/.passthru/*.json\n"
    "                  do: list every description there, then run the session on\n"
    "                  this VCI's FUNCTION_LIB with 32-bit integers; a description\n"
    "                  or library that belongs to another user (root aside) or lies\n"
    "                  in a folder others may write is refused, saying why\n"
    "  --register      write ~/.passthru/quorbin_rx441x.json describing the\n"
    "                  32-bit-integer library (default libTarvik_32_int32.so as\n"
    "                  above, refused on the same terms); other files there are\n"
    "                  left alone\n"
    "  --describe      print that description of the library path (absolute) without\n"
    "                  looking at the file, e.g. for a package's data folder\n"
    "  --help          this text\n"
    "\n";
constexpr char kExitCodes[] =
    "Exit status: 0 when every step passed, 1 when one failed, 2 for a usage\n"
    "error or a library that cannot be loaded or found, 130 when stopped by\n"
    "Ctrl-C.\n";

// Set by the handler that InstallStopHandler installs and read by the session between its calls.
// It has static lifetime because the handler keeps a pointer to it, and nothing here resets it.
std::atomic<bool> g_stop{false};

void PrintUsage(std::ostream& out) { out << kUsage << tarvik::probe::SettingsHint() << kExitCodes; }

// Judges the library file first and writes the description only when that gives no reason against
// it, so a refused library leaves the folder untouched. Both kinds of failure return 2, as status
// 1 is kept for a failed session step.
int Register(const std::string& library) {
  std::string resolved;
  if (const std::string why = tarvik::probe::UntrustedReason(library, resolved); !why.empty()) {
    std::cerr << "vci_probe: refusing to register " << library << ": " << why << "\n";
    return tarvik::probe::kExitUnusable;
  }
  std::string written, error;
  if (!tarvik::settings::WritePassThruJson(library, written, error)) {
    std::cerr << "vci_probe: cannot register the driver library: " << error << "\n";
    return tarvik::probe::kExitUnusable;
  }
  std::cout << "Registered " << library << " in " << written << "\n";
  return tarvik::probe::kExitPassed;
}

// Lists the folder, picks this VCI's entry, judges the library it names and runs the session on
// it. Skipped descriptions are printed but do not end the run; only a missing entry or a refused
// library does.
int ProbeThroughPassThruFolder() {
  const std::string folder = tarvik::settings::PassThruJsonFolder();
  std::vector<std::string> problems;
  const auto entries = tarvik::probe::ListPassThruDrivers(folder, problems);
  std::cout << "Drivers in " << folder << ":\n";
  for (const auto& problem : problems) std::cout << "  skipped " << problem << "\n";
  // Points into `entries`, which is const and outlives every use of the pointer.
  const tarvik::probe::PassThruEntry* ours = nullptr;
  for (const auto& entry : entries) {
    std::cout << "  " << entry.vendor << " " << entry.name << ": " << entry.function_lib << " (";
    for (size_t i = 0; i < entry.protocols.size(); ++i) std::cout << (i ? " " : "") << entry.protocols[i];
    std::cout << ")\n";
    // Vendor and name must both match exactly. The first match wins, which is the first in file
    // name order since the list comes sorted; the loop goes on so that the remaining drivers are
    // still printed.
    if (ours == nullptr && entry.vendor == "Quorbin" && entry.name == "RX4410/RX4411") ours = &entry;
  }
  if (ours == nullptr) {
    std::cerr << "vci_probe: no description of this VCI's driver in " << folder
              << "; run the wizard or 'vci_probe --register' first\n";
    return tarvik::probe::kExitUnusable;
  }
  std::string library;
  // ListPassThruDrivers has judged only the description file, so the library it names needs its
  // own check here.
  if (const std::string why = tarvik::probe::UntrustedReason(ours->function_lib, library); !why.empty()) {
    std::cerr << "vci_probe: refusing the driver library " << ours->function_lib << " that " << ours->file
              << " names: " << why << "\n";
    return tarvik::probe::kExitUnusable;
  }
  // Loads the resolved path, not FUNCTION_LIB as written, so the file opened is the one that was
  // judged even if a link changes in between.
  return tarvik::probe::ProbeLibrary(IntegerWidth::kInt32, library, std::cout, std::cerr, g_stop);
}

}  // namespace

// Reads all options, rejects combinations that make no sense together, fills in a default library
// and then runs one mode. Register and describe finish without loading the driver.
int main(int argc, char** argv) {
  std::string library;
  IntegerWidth width = IntegerWidth::kNative;
  bool passthru = false;
  bool register_json = false;
  bool describe = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Acts as soon as it is reached: '--help --foo' prints the help and returns 0, while '--foo
    // --help' stops at '--foo' with status 2.
    if (arg == "--help" || arg == "-h") {
      PrintUsage(std::cout);
      return 0;
    }
    // A '--library' that comes last or has an empty value fails this test and ends in the final
    // else as an incomplete option. The ++i steps over the value so it is not read as an option;
    // when repeated, the last path wins.
    if (arg == "--library" && i + 1 < argc && argv[i + 1][0] != '\0') {
      library = argv[++i];
    } else if (arg == "--int32") {
      width = IntegerWidth::kInt32;
    } else if (arg == "--passthru") {
      passthru = true;
    } else if (arg == "--register") {
      register_json = true;
    } else if (arg == "--describe") {
      describe = true;
    } else {
      std::cerr << "vci_probe: unknown or incomplete option '" << arg << "'\n\n";
      PrintUsage(std::cerr);
      return tarvik::probe::kExitUnusable;
    }
  }
  // Each bool counts as 0 or 1, so '--register --int32' adds up to 2 and is refused. '--passthru
  // --library X' adds up to only 1 and needs the second test: that mode takes its library from the
  // description.
  if (passthru + register_json + describe + (width == IntegerWidth::kInt32) > 1 || (passthru && !library.empty())) {
    std::cerr << "vci_probe: --passthru, --register, --describe and --int32 go alone (--library with the\n"
                 "last three)\n\n";
    PrintUsage(std::cerr);
    return tarvik::probe::kExitUnusable;
  }
  // Register and describe are about the 32-bit-integer library, so they share its default file
  // name with --int32. The default worked out for --passthru is not used.
  const bool int32_library = register_json || describe || width == IntegerWidth::kInt32;
  if (library.empty())
    library = tarvik::probe::DefaultLibraryPath(int32_library ? tarvik::settings::kDriverLibraryInt32File
                                           : tarvik::settings::kDriverLibraryFile);
  if (register_json) return Register(library);
  if (describe) {
    // front() needs a non-empty string; the option loop has already turned away an empty path.
    // Nothing is resolved here, since the path may describe a file that is not installed yet.
    if (library.front() != '/') {
      std::cerr << "vci_probe: --describe needs an absolute library path\n";
      return tarvik::probe::kExitUnusable;
    }
    std::cout << tarvik::settings::PassThruJsonText(library);
    return tarvik::probe::kExitPassed;
  }

  // Installed only after the register and describe modes have returned, so Ctrl-C still ends those
  // at once. From here on it only sets the flag, and the session has to look at it.
  tarvik::probe::InstallStopHandler(g_stop);

  if (passthru) return ProbeThroughPassThruFolder();
  return tarvik::probe::ProbeLibrary(width, library, std::cout, std::cerr, g_stop);
}
