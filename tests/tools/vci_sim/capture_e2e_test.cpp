// The simulator's bus capture as a user makes and reads it: vci_sim runs
// with --capture while the probe program goes through its session, and
// Wireshark's own reader, tshark, decodes the file (or what came down
// standard output) as CAN, ISO-TP and OBD-II. The tests that read need
// tshark and are skipped without it.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/command_output.h"
#include "tests/support/private_settings.h"
#include "tests/support/program_folder.h"
#include "tests/support/scratch_dir.h"
#include "tests/tools/vci_sim/sim_program.h"

namespace tarvik::vcisim {
namespace {

using ::tarvik::testing::PrivateSettings;
using ::tarvik::testing::RunCommand;
using ::tarvik::testing::ScratchDir;
using testing::Program;

constexpr char kVin[] = "WTVZZZ1K2TA000001";

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

std::string ProbePath() { return ::tarvik::testing::ProgramFolder() + "/vci_probe"; }

bool HaveTshark() {
  std::string ignored;
  return RunCommand("command -v tshark >/dev/null 2>&1", ignored) == 0;
}

std::string HexText(const std::string& text) {
  std::string hex;
  char two[3];
  for (const unsigned char c : text) {
    std::snprintf(two, sizeof two, "%02x", static_cast<unsigned>(c));
    hex += two;
  }
  return hex;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

// What one session against `vci_sim --capture` left behind.
struct Session {
  int probe_status = -1;
  std::string probe_output;
  std::vector<std::string> sim_errors;  // the simulator's standard error, line by line
  long frames_on_bus = -1;              // the simulator's own count
  long frames_written = -1;
  std::string stdout_bytes;             // what came down standard output after the texts
};

class CaptureE2eTest : public ::testing::Test {
 protected:
  std::string CapturePath() const { return dir_.path() + "/bus.pcapng"; }

  // Runs vci_sim with `args`, the probe program against it, then stops
  // the simulator with Ctrl-C's signal and collects its closing lines.
  Session RunSession(std::vector<std::string> args, bool texts_on_stderr = false) {
    Session session;
    const std::string com_dir = dir_.path() + "/com";
    std::filesystem::create_directory(com_dir);
    args.insert(args.end(), {"--com-dir", com_dir});
    Program sim(args);
    const auto text_line = [&] { return texts_on_stderr ? sim.ErrLine() : sim.OutLine(); };
    text_line();  // the tty
    EXPECT_EQ(text_line(), com_dir + "/COM1");
    session.probe_status =
        RunCommand("TARVIK_COM_DIR=" + Quoted(com_dir) + " " + Quoted(ProbePath()) + " 2>&1", session.probe_output);
    sim.Signal(SIGINT);
    if (texts_on_stderr) session.stdout_bytes = sim.ReadAllOut();
    const std::regex counts("vci_sim: capture: (\\d+) CAN frames on the bus, (\\d+) written to .*");
    for (std::string line = sim.ErrLine(); !line.empty(); line = sim.ErrLine()) {
      session.sim_errors.push_back(line);
      std::smatch match;
      if (std::regex_match(line, match, counts)) {
        session.frames_on_bus = std::stol(match[1]);
        session.frames_written = std::stol(match[2]);
        break;
      }
    }
    std::string rest;
    for (std::string line = sim.ErrLine(); !line.empty(); line = sim.ErrLine()) rest += line + "\n";
    EXPECT_EQ(sim.Wait(), 0) << Joined(session.sim_errors) << rest;
    return session;
  }

  // tshark's reading of `file` with `options`; its output lines, with its
  // errors in the failure message.
  std::vector<std::string> Tshark(const std::string& file, const std::string& options) {
    const std::string errors = dir_.path() + "/tshark.err";
    std::string output;
    const int status = RunCommand("tshark -r " + Quoted(file) + " " + options + " 2>" + Quoted(errors), output);
    std::ifstream error_file(errors);
    std::stringstream error_text;
    error_text << error_file.rdbuf();
    EXPECT_EQ(status, 0) << "tshark " << options << "\n" << error_text.str();
    return Lines(output);
  }

  PrivateSettings settings_;
  ScratchDir dir_;
};

// ISO-TP over the CAN frames, the reassembled messages as plain data.
constexpr char kAsIsoTp[] = "-d can.subdissector,iso15765 -d iso15765.subdissector,data";

TEST_F(CaptureE2eTest, TheProbeSessionDecodesAsIsoTpAndObd) {
  if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed (Debian package tshark)";
  const Session session = RunSession({"--capture", CapturePath()});
  ASSERT_EQ(session.probe_status, 0) << session.probe_output;
  ASSERT_GT(session.frames_on_bus, 0) << Joined(session.sim_errors);
  EXPECT_EQ(session.frames_written, session.frames_on_bus);

  const std::vector<std::string> frames = Tshark(CapturePath(), "-T fields -e frame.number");
  EXPECT_EQ(static_cast<long>(frames.size()), session.frames_on_bus);

  // Identifier (tshark writes it in decimal), direction (1 into the VCI,
  // 2 out of it), ISO-TP frame type and data of each frame, in order.
  const std::string kTester = std::to_string(0x7E0);
  const std::string kEcu = std::to_string(0x7E8);
  const std::vector<std::string> rows =
      Tshark(CapturePath(), std::string(kAsIsoTp) +
                                " -T fields -E separator=, -e can.id -e frame.packet_flags_direction"
                                " -e iso15765.message_type -e data.data");
  const auto vin_request = std::find(rows.begin(), rows.end(), kTester + ",0x00000002,0x00,0902");
  ASSERT_NE(vin_request, rows.end()) << "no VIN request single frame in\n" << Joined(rows);
  ASSERT_GE(rows.end() - vin_request, 5) << Joined(rows);
  // First frame: length 20, the first six bytes; flow control from the
  // tester; two consecutive frames, the last holding the reassembled answer.
  EXPECT_EQ(vin_request[1], kEcu + ",0x00000001,0x01,490201" + HexText(std::string(kVin).substr(0, 3)));
  EXPECT_EQ(vin_request[2], kTester + ",0x00000002,0x03,");
  EXPECT_EQ(vin_request[3], kEcu + ",0x00000001,0x02," + HexText(std::string(kVin).substr(3, 7)));
  EXPECT_EQ(vin_request[4], kEcu + ",0x00000001,0x02,490201" + HexText(kVin));

  const std::string obd = Joined(Tshark(
      CapturePath(), "-d can.subdissector,iso15765 -d iso15765.subdissector,obd-ii -V -Y obd-ii.mode09_pid==2"));
  EXPECT_NE(obd.find("Mode: Request vehicle information (0x09)"), std::string::npos) << obd;
  EXPECT_NE(obd.find(std::string("VIN: ") + kVin), std::string::npos) << obd;

  const std::vector<std::string> interfaces =
      Tshark(CapturePath(), "-T fields -E separator=, -e frame.interface_name -e frame.interface_description -c 1");
  ASSERT_EQ(interfaces.size(), 1u);
  EXPECT_EQ(interfaces[0], "can0,vci_sim CAN bus, 500 kbit/s");
}

TEST_F(CaptureE2eTest, ABroadcastFrameWithA29BitIdentifierIsCaptured) {
  if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed (Debian package tshark)";
  const std::string car = dir_.path() + "/car.json";
  std::ofstream(car) << R"({"broadcast": [{"id": "0x18FEF100", "extended": true, "period_ms": 5,
                                            "data": [1, 2, 3, 4, 5, 6, 7, 8]}]})";
  const Session session = RunSession({"--car", car, "--broadcast", "--capture", CapturePath()});
  ASSERT_EQ(session.probe_status, 0) << session.probe_output;
  const std::vector<std::string> frames = Tshark(CapturePath(), "-T fields -e frame.number");
  EXPECT_EQ(static_cast<long>(frames.size()), session.frames_on_bus);

  const std::vector<std::string> extended = Tshark(
      CapturePath(), "-Y can.flags.xtd==1 -T fields -E separator=, -e can.id -e frame.packet_flags_direction -e data.data");
  ASSERT_FALSE(extended.empty()) << "no 29-bit frame among " << frames.size();
  EXPECT_EQ(extended.front(), std::to_string(0x18FEF100) + ",0x00000001,0102030405060708");
}

TEST_F(CaptureE2eTest, StandardOutputCarriesOnlyTheCapture) {
  if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed (Debian package tshark)";
  const Session session = RunSession({"--capture", "-"}, true);
  ASSERT_EQ(session.probe_status, 0) << session.probe_output;
  ASSERT_GT(session.frames_on_bus, 0) << Joined(session.sim_errors);
  EXPECT_EQ(session.sim_errors.back(), "vci_sim: capture: " + std::to_string(session.frames_on_bus) +
                                           " CAN frames on the bus, " + std::to_string(session.frames_on_bus) +
                                           " written to standard output");
  const std::string piped = dir_.path() + "/piped.pcapng";
  std::ofstream(piped, std::ios::binary) << session.stdout_bytes;
  const std::vector<std::string> rows = Tshark(piped, std::string(kAsIsoTp) + " -T fields -e data.data");
  EXPECT_EQ(static_cast<long>(rows.size()), session.frames_on_bus);
  EXPECT_NE(std::find(rows.begin(), rows.end(), "490201" + HexText(kVin)), rows.end()) << Joined(rows);
}

TEST_F(CaptureE2eTest, AFullDiskStopsTheCaptureButNotTheSimulator) {
  const Session session = RunSession({"--capture", "/dev/full"});
  EXPECT_EQ(session.probe_status, 0) << session.probe_output;
  ASSERT_FALSE(session.sim_errors.empty());
  EXPECT_EQ(session.sim_errors.front(), "vci_sim: capture stopped: /dev/full: No space left on device");
  EXPECT_GT(session.frames_on_bus, 0);
  EXPECT_EQ(session.frames_written, 0);
}

TEST_F(CaptureE2eTest, ACaptureThatCannotBeOpenedIsRefused) {
  Program sim({"--capture", dir_.path() + "/missing/bus.pcapng"});
  EXPECT_EQ(sim.ErrLine(), "vci_sim: --capture: cannot open " + dir_.path() +
                               "/missing/bus.pcapng: No such file or directory");
  EXPECT_EQ(sim.Wait(), 2);
}

TEST_F(CaptureE2eTest, StandardOutputOnATerminalIsRefused) {
  // script(1) gives the program a pseudo-terminal as its standard output.
  std::string output;
  const int status =
      RunCommand("script -qec \"" + Quoted(testing::ProgramPath()) + " --capture -\" /dev/null", output);
  EXPECT_EQ(status, 2) << output;
  EXPECT_NE(output.find("vci_sim: --capture: standard output is a terminal; pipe it into Wireshark or tshark"),
            std::string::npos)
      << output;
}

}  // namespace
}  // namespace tarvik::vcisim
