// What tracing costs: J2534 round trips per second through the exports, the
// real carriage, link and serial transport over a pseudo-terminal to the
// simulated VCI (no line pacing), with LogEnabled off and on. Each round
// trip is a WriteMsgs of one CAN frame and the ReadMsgs that fetches its
// loopback copy, both succeeding. Short slices alternate between the two
// settings and are summed per setting, so a busy machine hurts both alike;
// the calling thread's CPU time per round trip is printed too.
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "driver/api/tarvik_32.h"
#include "driver/link/link.h"
#include "driver/rpc/vci_link_connection.h"
#include "platform/registry.h"
#include "settings/settings_keys.h"
#include "tools/bench/bench_goals.h"
#include "tools/bench/bench_support.h"
#include "tools/bench/engine_vci.h"
#include "tools/vci_sim/vci_simulator.h"

namespace {

using tarvik::bench::Steady;

constexpr char kUsage[] =
    "usage: tarvik_trace_bench [--seconds N] [--runs N]\n"
    "  --seconds N  length of each slice (default 0.25)\n"
    "  --runs N     slices per setting, alternating off and on (default 40)\n"
    "Prints J2534 round trips per second with tracing off and on, and their ratio.\n";

std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop = true; }

// A folder for the settings, the logs and the COM link, removed at the end.
class Workspace {
 public:
  Workspace() {
    char name[] = "/tmp/tarvik-trace-bench.XXXXXX";
    if (::mkdtemp(name) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    path_ = name;
    ::setenv("XDG_CONFIG_HOME", (path_ + "/config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (path_ + "/state").c_str(), 1);
    ::setenv("TARVIK_COM_DIR", path_.c_str(), 1);
    ::unsetenv("TARVIK_LOG_DIR");
  }
  ~Workspace() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

bool SaveSettings(bool log_enabled) {
  auto key = tarvik::platform::RegistryKey::Create(tarvik::platform::Hive::kCurrentUser,
                                                   tarvik::settings::kSettingsKey);
  return key && key->WriteValues({{"ComPort", std::string("COM1")}, {"LogEnabled", uint32_t{log_enabled}}});
}

struct Totals {
  double trips = 0;
  double seconds = 0;
  double cpu_seconds = 0;  // the calling thread's, the simulator's excluded
};

// Opens the VCI with the setting given, opens a looped-back CAN channel and
// adds the round trips of `seconds` to `totals`; false when a call fails.
bool Slice(bool log_enabled, double seconds, Totals& totals) {
  PT_ULONG device = 0, channel = 0;
  if (!SaveSettings(log_enabled) || PassThruOpen(nullptr, &device) != STATUS_NOERROR) return false;
  if (PassThruConnect(1, CAN, 0, 500000, &channel) != STATUS_NOERROR) return false;
  SCONFIG loopback[] = {{LOOPBACK, 1}};
  SCONFIG_LIST list{1, loopback};
  if (PassThruIoctl(channel, SET_CONFIG, &list, nullptr) != STATUS_NOERROR) return false;

  PASSTHRU_MSG sent{};
  sent.ProtocolID = CAN;
  sent.DataSize = 12;
  const unsigned char frame[] = {0x00, 0x00, 0x07, 0xDF, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  std::memcpy(sent.Data, frame, sizeof frame);
  PASSTHRU_MSG received[1] = {};
  unsigned trips = 0;
  const double cpu_start_ms = tarvik::bench::ThreadCpuMs();
  const Steady::time_point start = Steady::now();
  const auto length = std::chrono::duration<double>(seconds);
  while (!g_stop && Steady::now() - start < length) {
    PT_ULONG count = 1;
    if (PassThruWriteMsgs(channel, &sent, &count, 100) != STATUS_NOERROR || count != 1) return false;
    count = 1;
    if (PassThruReadMsgs(channel, received, &count, 100) != STATUS_NOERROR || count != 1) return false;
    ++trips;
  }
  totals.seconds += std::chrono::duration<double>(Steady::now() - start).count();
  totals.cpu_seconds += (tarvik::bench::ThreadCpuMs() - cpu_start_ms) / 1000.0;
  totals.trips += trips;
  PassThruDisconnect(channel);
  PassThruClose(1);
  return true;
}

bool ParseArguments(int argc, char** argv, double& seconds, int& runs, bool& help) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--help" || name == "-h") {
      help = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    char* end = nullptr;
    const double value = std::strtod(argv[++i], &end);
    if (*end != '\0' || value < 0.01 || value > 3600) return false;
    if (name == "--seconds") {
      seconds = value;
    } else if (name == "--runs") {
      runs = static_cast<int>(value);
      if (runs < 1) return false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 0.25;
  int runs = 40;
  bool help = false;
  if (!ParseArguments(argc, argv, seconds, runs, help)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  try {
    Workspace workspace;
    tarvik::vcisim::Options options;
    options.com_dir = workspace.Path();
    options.port_number = 1;
    tarvik::LinkVciConnection connection(tarvik::Link::Instance());
    tarvik::bench::EngineVci vci(options, tarvik::vcisim::EngineOptions{}, connection);

    Totals totals[2];
    for (int run = 0; run < runs && !g_stop; ++run) {
      for (int on = 0; on < 2 && !g_stop; ++on) {
        if (!Slice(on == 1, seconds, totals[on]) && !g_stop) {
          std::fprintf(stderr, "tarvik_trace_bench: a call failed (tracing %s)\n", on ? "on" : "off");
          return 1;
        }
      }
    }
    if (g_stop) {
      std::puts("stopped");
      return 130;
    }
    const double rate[2] = {totals[0].trips / totals[0].seconds, totals[1].trips / totals[1].seconds};
    const double cpu_us[2] = {1e6 * totals[0].cpu_seconds / totals[0].trips, 1e6 * totals[1].cpu_seconds / totals[1].trips};
    std::printf("tracing off: %8.0f round trips/s, %6.1f us CPU each\n", rate[0], cpu_us[0]);
    std::printf("tracing on:  %8.0f round trips/s, %6.1f us CPU each\n", rate[1], cpu_us[1]);
    std::printf("on/off rate ratio %.3f\n", rate[1] / rate[0]);
    tarvik::bench::PrintFigure(tarvik::bench::kTraceCost, 100.0 * (1.0 - rate[1] / rate[0]));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tarvik_trace_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
