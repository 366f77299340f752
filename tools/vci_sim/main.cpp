// vci_sim: the simulated VCI as a program. Serves a new pseudo-terminal (or
// the given tty) until SIGINT or SIGTERM, after printing the tty path and,
// when asked for, the COM<n> symlink that points the library at it. The
// device model answers identification, state, reset, modes and the engine
// image commands.

#include <signal.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <string_view>

#include "tools/vci_sim/device_model.h"
#include "tools/vci_sim/vci_simulator.h"

namespace {

using tarvik::vcisim::BoardPreset;
using tarvik::vcisim::Options;
using tarvik::vcisim::Simulator;

constexpr char kUsage[] =
    "usage: vci_sim [--device PATH] [--com-dir DIR] [--port N] [--board NAME] [--reset-silence-ms MS] "
    "[--line-rate]\n"
    "  --device PATH         serve this tty instead of a new pseudo-terminal\n"
    "  --com-dir DIR         make DIR/COM<N> a symlink to the tty (for TARVIK_COM_DIR)\n"
    "  --port N              the N of COM<N> (default 1)\n"
    "  --board NAME          identity: plain, bluetooth (default), bluetooth-no-version, compact, unknown\n"
    "  --reset-silence-ms MS how long the device stays silent after a reset (default 2000)\n"
    "  --line-rate           pace both directions at 921,600 baud, as the real line\n";

constexpr uint32_t kDefaultResetSilenceMs = 2000;

struct Arguments {
  Options options;
  BoardPreset board = BoardPreset::kBluetooth;
  uint32_t reset_silence_ms = kDefaultResetSilenceMs;
  bool help = false;
};

static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set from a signal handler");
std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop = true; }

std::optional<uint32_t> ParseNumber(std::string_view text, uint32_t low, uint32_t high) {
  uint32_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || number < low || number > high) return std::nullopt;
  return number;
}

std::optional<BoardPreset> ParseBoard(std::string_view name) {
  if (name == "plain") return BoardPreset::kPlain;
  if (name == "bluetooth") return BoardPreset::kBluetooth;
  if (name == "bluetooth-no-version") return BoardPreset::kBluetoothNoModuleVersion;
  if (name == "compact") return BoardPreset::kCompact;
  if (name == "unknown") return BoardPreset::kUnknown;
  return std::nullopt;
}

std::optional<Arguments> ParseArguments(int argc, char** argv) {
  Arguments arguments;
  Options& options = arguments.options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (name == "--help" || name == "-h") {
      arguments.help = true;
      continue;
    }
    if (name == "--line-rate") {
      options.line_rate = true;
      continue;
    }
    if (i + 1 >= argc) return std::nullopt;
    const char* value = argv[++i];
    if (name == "--device" && *value != '\0') {
      options.device = value;
    } else if (name == "--com-dir" && *value != '\0') {
      options.com_dir = value;
    } else if (name == "--port") {
      const std::optional<uint32_t> port = ParseNumber(value, 1, 0xFFFF);
      if (!port) return std::nullopt;
      options.port_number = *port;
    } else if (name == "--board") {
      const std::optional<BoardPreset> board = ParseBoard(value);
      if (!board) return std::nullopt;
      arguments.board = *board;
    } else if (name == "--reset-silence-ms") {
      const std::optional<uint32_t> ms = ParseNumber(value, 0, 60'000);
      if (!ms) return std::nullopt;
      arguments.reset_silence_ms = *ms;
    } else {
      return std::nullopt;
    }
  }
  return arguments;
}

void InstallStopHandler() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: the signal must interrupt the serving loop's poll.
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Arguments> arguments = ParseArguments(argc, argv);
  if (!arguments) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (arguments->help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  InstallStopHandler();
  try {
    Simulator simulator(arguments->options);
    tarvik::vcisim::DeviceModel model(arguments->board);
    model.SetResetSilenceMs(arguments->reset_silence_ms);
    model.Attach(simulator);
    std::cout << simulator.DevicePath() << '\n';
    if (!simulator.ComLinkPath().empty()) std::cout << simulator.ComLinkPath() << '\n';
    std::cout.flush();
    simulator.Run(g_stop);
  } catch (const std::exception& error) {
    std::cerr << "vci_sim: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
