// vci_sim: the simulated VCI as a program. Serves a new pseudo-terminal (or
// the given tty) until SIGINT or SIGTERM, after printing the tty path and,
// when asked for, the COM<n> symlink that points the library at it, then
// what it serves. The device model answers identification, state, reset,
// modes and the engine image commands; the J2534 engine answers the J2534
// calls, with an OBD-II ECU on its CAN bus and K-line.

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/vci_sim/bus_capture.h"
#include "tools/vci_sim/can_capture.h"
#include "tools/vci_sim/car_file.h"
#include "tools/vci_sim/device_model.h"
#include "tools/vci_sim/engine_clock.h"
#include "tools/vci_sim/j2534_engine.h"
#include "tools/vci_sim/ecu_description.h"
#include "tools/vci_sim/rpc_side.h"
#include "tools/vci_sim/vci_simulator.h"
#include "tools/vci_sim/vin.h"

namespace {

using tarvik::vcisim::BoardPreset;
using tarvik::vcisim::EngineOptions;
using tarvik::vcisim::Options;
using tarvik::vcisim::Simulator;

// Runs the simulator from the command line in one pass. ParseArguments turns argv into an
// Arguments value, BuildCar lays the car file and then the overriding options over the defaults in
// it, and main opens the capture, builds the simulator and attaches the device model and the J2534
// side to it. Run then serves until the signal handler sets g_stop, the one piece of state shared
// with it. Bad arguments, a refused car file or a capture that can't be opened end with exit code
// 2, an exception while setting up or serving with 1.
constexpr char kUsage[] =
    "usage: vci_sim [--device PATH] [--com-dir DIR] [--port N] [--board NAME] [--reset-silence-ms MS] "
    "[--line-rate] [--car FILE] [--vin VIN] [--dtc CODES] [--battery-mv MV] [--ecu-delay-ms MS] [--broadcast] "
    "[--capture FILE] [--refuse-image]\n"
    "  --device PATH         serve this tty instead of a new pseudo-terminal\n"
    "  --com-dir DIR         make DIR/COM<N> a symlink to the tty (for TARVIK_COM_DIR)\n"
    "  --port N              the N of COM<N> (default 1)\n"
    "  --board NAME          identity: plain, bluetooth (default), bluetooth-no-version, compact, unknown\n"
    "  --reset-silence-ms MS how long the device stays silent after a reset (default 2000)\n"
    "  --line-rate           pace both directions at 921,600 baud, as the real line, and the\n"
    "                        vehicle buses at their own rates (frames, 5-baud and fast inits)\n"
    "  --car FILE            the car description (JSON): its ECUs, their addresses, VIN,\n"
    "                        trouble codes, data identifiers, delays and broadcast frames;\n"
    "                        docs/simulator.md, \"The simulated car\", shows one. Without it: an\n"
    "                        engine (0x7E0, K-line) and a transmission (0x7E1) ECU\n"
    "  --vin VIN             the engine ECU's 17-character vehicle identification number\n"
    "                        (default WTVZZZ1K2TA000001); it must be a valid VIN:\n"
    "                        no I, O or Q, and the check digit when it starts with 1-5\n"
    "  --dtc CODES           the engine ECU's stored trouble codes, comma-separated (e.g. P0301,C1234)\n"
    "  --battery-mv MV       the battery voltage READ_VBATT measures (default 12600)\n"
    "  --ecu-delay-ms MS     how long the ECUs take to answer a request (default 5)\n"
    "  --broadcast           put periodic frames on the CAN bus as a running car does (the car\n"
    "                        file's, or engine speed, speed and coolant temperature); off by default\n"
    "  --capture FILE        write every CAN frame on the bus into FILE as a pcapng capture\n"
    "                        for Wireshark or tshark; \"-\" writes it to standard output\n"
    "                        (and the texts above to standard error) for a live view:\n"
    "                        vci_sim --capture - | wireshark -k -i -\n"
    "  --refuse-image        refuse every engine image block, as a VCI that turns the\n"
    "                        library's ENG02479.KXZ down: each PassThruOpen that uploads it fails\n"
    "--vin, --dtc and --ecu-delay-ms override the car file.\n";

// The usage text states this default, and the one for the ECU delay, as plain digits, so a change
// here needs the same change there.
constexpr uint32_t kDefaultResetSilenceMs = 2000;
// The library sends the engine image in blocks of this size.
constexpr size_t kImageBlockSize = 1024;
constexpr uint32_t kDefaultEcuDelayMs = 5;

// What the command line asked for. ParseArguments fills it, BuildCar then completes `engine` in
// place, and main and PrintSummary read the finished result.
struct Arguments {
  Options options;
  BoardPreset board = BoardPreset::kBluetooth;
  uint32_t reset_silence_ms = kDefaultResetSilenceMs;
  EngineOptions engine;
  std::string car_file;
  // These three are optional so that BuildCar can tell an option that was not given, which keeps
  // the car's own value, from one that was. A plain 0 for the delay could not do that, since 0 ms
  // is a valid choice.
  std::optional<std::string> vin;
  std::optional<std::vector<uint16_t>> trouble_codes;
  std::optional<uint64_t> ecu_delay_us;
  bool broadcast = false;
  bool refuse_image = false;
  std::string capture;
  bool help = false;
};

// A signal handler may touch an atomic only when it is lock-free; one built on a lock could
// deadlock if the signal arrived while the lock was held.
static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set from a signal handler");
std::atomic<bool> g_stop{false};

// Sets the flag and nothing more, because printing, allocating or destroying objects is not
// allowed in a signal handler. The orderly shutdown happens in main once Run returns.
void OnSignal(int) { g_stop = true; }

// Accepts decimal digits and nothing else: from_chars takes no leading blank or plus sign, and no
// minus sign for an unsigned type. Empty text and values beyond 32 bits come back as an error, and
// both bounds are inclusive.
std::optional<uint32_t> ParseNumber(std::string_view text, uint32_t low, uint32_t high) {
  uint32_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The `end` test rejects trailing characters: for "12x" from_chars succeeds with 12 but stops at
  // the x.
  if (error != std::errc() || end != text.data() + text.size() || number < low || number > high) return std::nullopt;
  return number;
}

// Names match exactly, including case. The same list stands in the usage text and in the refusal
// message for --board, so a new preset has to be added in all three.
std::optional<BoardPreset> ParseBoard(std::string_view name) {
  if (name == "plain") return BoardPreset::kPlain;
  if (name == "bluetooth") return BoardPreset::kBluetooth;
  if (name == "bluetooth-no-version") return BoardPreset::kBluetoothNoModuleVersion;
  if (name == "compact") return BoardPreset::kCompact;
  if (name == "unknown") return BoardPreset::kUnknown;
  return std::nullopt;
}

// "P0301,C1234" into the ECU's list; the first code that is not one otherwise.
std::optional<std::string> ParseTroubleCodes(std::string_view text, std::vector<uint16_t>& codes) {
  // Takes one code off the front per round. "P0301,C1234" yields "P0301" and leaves "C1234", which
  // has no comma and so empties the text and ends the loop. A doubled comma gives an empty code,
  // which is refused; a single trailing comma leaves nothing to parse and is accepted.
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view one = text.substr(0, comma);
    const std::optional<uint16_t> code = tarvik::vcisim::ParseTroubleCode(one);
    // Codes before the bad one are already in `codes` at this point, so the caller must discard
    // the list on failure.
    if (!code) return std::string(one);
    codes.push_back(*code);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  return std::nullopt;
}

// The arguments, or what is wrong with them.
struct Parsed {
  // Meaningful only while `error` is empty; after a failure it holds whatever was parsed before
  // the bad option.
  Arguments arguments;
  std::string error;
};

std::string NumberRange(uint32_t low, uint32_t high) {
  return "a whole number from " + std::to_string(low) + " to " + std::to_string(high) + " is needed";
}

// Stops at the first problem. A repeated option overwrites its earlier value, and --help doesn't
// end the loop, so an error later on the line still takes precedence over it.
Parsed ParseArguments(int argc, char** argv) {
  Parsed parsed;
  Arguments& arguments = parsed.arguments;
  Options& options = arguments.options;
  // Records the message and also returns a copy of `parsed`, so that a branch can refuse and
  // return in one statement.
  const auto refuse = [&parsed](std::string_view name, std::string_view value, const std::string& why) {
    parsed.error = std::string(name) + " " + std::string(value) + ": " + why;
    return parsed;
  };
  // Stores into `into` only on success. On failure the error is already set through refuse, whose
  // returned copy is dropped here, and the caller just returns `parsed`.
  const auto number = [&](std::string_view name, std::string_view value, uint32_t low, uint32_t high,
                          uint32_t& into) {
    const std::optional<uint32_t> n = ParseNumber(value, low, high);
    if (!n) {
      refuse(name, value, NumberRange(low, high));
      return false;
    }
    into = *n;
    return true;
  };
  // The options that take a value. Each needs a branch in the chain below as well: one missing
  // here is reported as unknown, and one missing there would have its value swallowed without
  // effect.
  static constexpr std::string_view kValued[] = {"--device", "--com-dir", "--port",       "--board",
                                                 "--reset-silence-ms", "--car", "--vin", "--dtc",
                                                 "--battery-mv",       "--ecu-delay-ms",
                                                 "--capture"};
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (name == "--help" || name == "-h") {
      arguments.help = true;
      continue;
    }
    if (name == "--line-rate") {
      // One option sets two switches, since the tty's speed and the vehicle buses' rates are
      // configured separately.
      options.line_rate = true;
      arguments.engine.pacing = true;
      continue;
    }
    if (name == "--refuse-image") {
      arguments.refuse_image = true;
      continue;
    }
    if (name == "--broadcast") {
      arguments.broadcast = true;
      continue;
    }
    if (std::find(std::begin(kValued), std::end(kValued), name) == std::end(kValued)) {
      parsed.error = "unknown option " + std::string(name);
      return parsed;
    }
    // Must come before the read of the next argument, which would otherwise run past the last one.
    if (i + 1 >= argc) {
      parsed.error = std::string(name) + " needs a value";
      return parsed;
    }
    // Whatever follows is taken as the value, even if it looks like an option: "--car --broadcast"
    // names a file called --broadcast.
    const std::string_view value = argv[++i];
    uint32_t n = 0;
    if (name == "--device" || name == "--com-dir" || name == "--car") {
      // The pair of quotes stands in for the empty value, which would be invisible in the message.
      if (value.empty()) return refuse(name, "\"\"", "an empty path");
      (name == "--device" ? options.device : name == "--car" ? arguments.car_file : options.com_dir) = std::string(value);
    } else if (name == "--port") {
      if (!number(name, value, 1, 0xFFFF, n)) return parsed;
      options.port_number = n;
    } else if (name == "--board") {
      const std::optional<BoardPreset> board = ParseBoard(value);
      if (!board) return refuse(name, value, "no such board (plain, bluetooth, bluetooth-no-version, compact, unknown)");
      arguments.board = *board;
    } else if (name == "--reset-silence-ms") {
      if (!number(name, value, 0, 60'000, arguments.reset_silence_ms)) return parsed;
    } else if (name == "--vin") {
      if (const std::optional<std::string> problem = tarvik::vcisim::VinProblem(value)) {
        return refuse(name, value, *problem);
      }
      arguments.vin = std::string(value);
    } else if (name == "--dtc") {
      // ParseTroubleCodes treats empty text as a valid empty list, so the empty value has to be
      // refused here.
      if (value.empty()) return refuse(name, "\"\"", "no trouble codes given");
      // Collected in a local list so that a bad code leaves the arguments without a half-filled
      // one.
      std::vector<uint16_t> codes;
      if (const std::optional<std::string> bad = ParseTroubleCodes(value, codes)) {
        return refuse(name, value, "\"" + *bad + "\" is not a trouble code such as P0301 (P, C, B or U, 0-3, three hex digits)");
      }
      arguments.trouble_codes = std::move(codes);
    } else if (name == "--battery-mv") {
      if (!number(name, value, 0, 60'000, arguments.engine.battery_mv)) return parsed;
    } else if (name == "--ecu-delay-ms") {
      if (!number(name, value, 0, 60'000, n)) return parsed;
      // The engine counts in microseconds: 5 ms becomes 5000.
      arguments.ecu_delay_us = uint64_t{n} * 1000;
    } else if (name == "--capture") {
      if (value.empty()) return refuse(name, "\"\"", "an empty path");
      arguments.capture = std::string(value);
    }
  }
  return parsed;
}

// The car: the description file's (or the default one), then the options
// that override it. False with `error` when the file is refused.
bool BuildCar(Arguments& arguments, std::string& error) {
  // Order decides precedence: built-in defaults first, then the car file, then the command line.
  // Applying an option before the file is loaded would lose it, because the file replaces the
  // whole ECU settings.
  EngineOptions& engine = arguments.engine;
  engine.ecu.response_delay_us = uint64_t{kDefaultEcuDelayMs} * 1000;
  if (!arguments.car_file.empty()) {
    const std::optional<tarvik::vcisim::CarDescription> car =
        tarvik::vcisim::LoadCarDescription(arguments.car_file, error);
    if (!car) return false;
    // Saved because the next assignment overwrites engine.ecu, delay included. A file that gives
    // no delay gets this default back.
    const uint64_t default_delay_us = engine.ecu.response_delay_us;
    engine.ecu = car->ecu;
    engine.ecu.response_delay_us = car->response_delay_us.value_or(default_delay_us);
    engine.broadcast = car->broadcast;
  }
  // Fills in the default frames only when there are none yet. Frames from the car file are already
  // in place by now and are broadcast even without the option.
  if (arguments.broadcast && engine.broadcast.empty()) engine.broadcast = tarvik::vcisim::DefaultBroadcast();
  if (arguments.ecu_delay_us) engine.ecu.response_delay_us = *arguments.ecu_delay_us;
  // The overrides go to the first ECU in the list, so the list must hold at least one here;
  // front() on an empty list is undefined.
  tarvik::vcisim::EcuSettings& first = engine.ecu.ecus.front();
  if (arguments.vin) first.vin = *arguments.vin;
  if (arguments.trouble_codes) first.trouble_codes = *arguments.trouble_codes;
  return true;
}

void InstallStopHandler() {
  // The empty braces zero the structure, which leaves sa_flags without SA_RESTART.
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: the signal must interrupt the serving loop's poll.
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// What the simulator serves, after the tty and COM lines.
void PrintSummary(const Arguments& arguments, const Simulator& simulator) {
  // Reads the finished settings, so it must run after BuildCar to show the values that overrides
  // and the car file produced.
  const EngineOptions& engine = arguments.engine;
  const tarvik::vcisim::EcuSettings& first = engine.ecu.ecus.front();
  std::string codes;
  for (const uint16_t code : first.trouble_codes) {
    if (!codes.empty()) codes += ',';
    codes += tarvik::vcisim::TroubleCodeText(code);
  }
  // The delay is divided down to whole milliseconds, so a delay of 1500 microseconds is shown as 1
  // ms.
  std::cout << "J2534: CAN, ISO15765 (0x7E0/0x7DF to 0x7E8; 29-bit 0x18DA10F1/0x18DB33F1 to 0x18DAF110), "
               "ISO9141, ISO14230 (5-baud address 0x33, fast init)\n"
            << "ECU: VIN " << (first.vin.empty() ? "none" : first.vin) << ", trouble codes "
            << (codes.empty() ? "none" : codes) << ", answers after " << engine.ecu.response_delay_us / 1000
            << " ms; battery " << engine.battery_mv << " mV; " << (engine.pacing ? "line-rate pacing" : "no pacing")
            << '\n';
  std::string can, kline;
  for (const tarvik::vcisim::EcuSettings& ecu : engine.ecu.ecus) {
    const std::string name = tarvik::vcisim::PrintableText(ecu.name);
    // Large enough for two full 32-bit identifiers: a blank, two times ten characters, the slash
    // and the final zero make 23.
    char ids[32];
    // Each ECU is listed with its request identifier and its response identifier, which is 8
    // higher: 0x7E0 gives " 0x7E0/0x7E8".
    std::snprintf(ids, sizeof ids, " 0x%03X/0x%03X", static_cast<unsigned>(ecu.request_id),
                  static_cast<unsigned>(ecu.request_id + 8));
    can += (can.empty() ? "" : ", ") + name + ids;
    if (ecu.kline) kline += (kline.empty() ? "" : ", ") + name;
  }
  std::cout << "ECUs on CAN: " << can << "; on the K-line: " << (kline.empty() ? "none" : kline) << "; broadcast " << (engine.broadcast.empty() ? "off" : std::to_string(engine.broadcast.size()) + " frames")
            << '\n';
  if (arguments.refuse_image) std::cout << "Engine images: every block refused\n";
  if (!simulator.ComLinkPath().empty()) {
    const std::string& link = simulator.ComLinkPath();
    // TARVIK_COM_DIR needs the directory alone, so the link is cut at its last slash:
    // /tmp/com/COM3 gives /tmp/com.
    const size_t slash = link.rfind('/');
    std::cout << "Point the library at it: TARVIK_COM_DIR=" << link.substr(0, slash) << ", COM port "
              << arguments.options.port_number << '\n';
  }
  // std::endl flushes, so a program reading the output through a pipe gets the paths and the
  // summary before Run blocks.
  std::cout << "Ctrl-C stops it." << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  Parsed parsed = ParseArguments(argc, argv);
  // Checked before `help`, so a faulty command line that also asks for help gets the error and
  // exit code 2.
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "vci_sim: %s\n", parsed.error.c_str());
    std::fputs(kUsage, stderr);
    return 2;
  }
  Arguments& arguments = parsed.arguments;
  if (arguments.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::string car_error;
  if (!BuildCar(arguments, car_error)) {
    std::fprintf(stderr, "vci_sim: %s\n", car_error.c_str());
    return 2;
  }
  // Declared outside the try block so that it outlives the engine whose bus feeds it. It stays
  // null without --capture.
  std::unique_ptr<tarvik::vcisim::BusCapture> capture;
  if (!arguments.capture.empty()) {
    std::string capture_error;
    // Opened before the first text is printed, because with "-" standard output belongs to the
    // capture and the texts go to standard error instead.
    capture = tarvik::vcisim::BusCapture::Open(arguments.capture, std::cerr, capture_error);
    if (!capture) {
      std::fprintf(stderr, "vci_sim: --capture: %s\n", capture_error.c_str());
      return 2;
    }
  }
  // Installed before the simulator exists: a signal during setup then just sets the flag for Run
  // to find, where the default action would end the process without running any destructors.
  InstallStopHandler();
  try {
    Simulator simulator(arguments.options);
    tarvik::vcisim::DeviceModel model(arguments.board);
    model.SetResetSilenceMs(arguments.reset_silence_ms);
    // The option is part of the loop condition, so without it no block is marked. With it the
    // offsets 0, 1024, 2048 and so on are refused up to the card's capacity, which covers an image
    // of any length that fits.
    for (size_t offset = 0; arguments.refuse_image && offset < tarvik::vcisim::kCardCapacity; offset += kImageBlockSize) {
      model.RefuseBlockAt(static_cast<uint32_t>(offset));
    }
    model.Attach(simulator);
    // Declared ahead of the engine and the capture hookup that use it, and therefore destroyed
    // after the engine.
    tarvik::vcisim::SteadyEngineClock clock;
    tarvik::vcisim::J2534Engine engine(clock, arguments.engine);
    if (capture) tarvik::vcisim::CaptureCanBus(engine, clock, *capture);
    tarvik::vcisim::RpcSide rpc(engine);
    rpc.Attach(simulator);
    // A session ends when the port is closed (a client that closed, or
    // whose process ended) and when a new one identifies the device, which
    // each PassThruOpen does first: nothing of it survives into the next.
    model.OnSessionStart([&rpc] { rpc.EndSession(); });
    // Both callbacks hold a reference to `rpc`, so it has to stay alive for as long as the
    // simulator is being run.
    simulator.OnPortClosed([&rpc] { rpc.EndSession(); });
    // The tty path is the first line of output and the COM link, if there is one, the second, so a
    // script can pick them up by position.
    std::cout << simulator.DevicePath() << '\n';
    if (!simulator.ComLinkPath().empty()) std::cout << simulator.ComLinkPath() << '\n';
    PrintSummary(arguments, simulator);
    simulator.Run(g_stop);
  } catch (const std::exception& error) {
    std::cerr << "vci_sim: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
