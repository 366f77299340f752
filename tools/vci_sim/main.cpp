// vci_sim: the simulated VCI as a program. Serves a new pseudo-terminal (or
// the given tty) until SIGINT or SIGTERM, after printing the tty path and,
// when asked for, the COM<n> symlink that points the library at it.

#include <signal.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <string_view>

#include "tools/vci_sim/vci_simulator.h"

namespace {

using tarvik::vcisim::Options;
using tarvik::vcisim::Simulator;

constexpr char kUsage[] = "usage: vci_sim [--device PATH] [--com-dir DIR] [--port N]\n";

static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set from a signal handler");
std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop = true; }

std::optional<uint32_t> ParsePort(std::string_view text) {
  uint32_t port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port < 1 || port > 0xFFFF) return std::nullopt;
  return port;
}

std::optional<Options> ParseArguments(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const char* value = argv[++i];
    if (name == "--device" && *value != '\0') {
      options.device = value;
    } else if (name == "--com-dir" && *value != '\0') {
      options.com_dir = value;
    } else if (name == "--port") {
      const std::optional<uint32_t> port = ParsePort(value);
      if (!port) return std::nullopt;
      options.port_number = *port;
    } else {
      return std::nullopt;
    }
  }
  return options;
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
  const std::optional<Options> options = ParseArguments(argc, argv);
  if (!options) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  InstallStopHandler();
  try {
    Simulator simulator(*options);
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
