// The vci_sim program as a user runs it: it prints where it serves, answers
// through its COM symlink, and ends cleanly on a signal; bad arguments get
// the usage text.

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/vci_sim/pty_peer.h"
#include "tests/tools/vci_sim/sim_program.h"
#include "tests/support/scratch_dir.h"

namespace tarvik::vcisim {
namespace {

using testing::Bytes;
using testing::Hex;
using testing::Program;
using testing::PtyPeer;

using ::tarvik::testing::ScratchDir;

// Runs the real vci_sim binary and judges it by its printed lines, its answers over the tty and
// its exit status. OutLine() and ErrLine() take the next line from a pipe, so the calls have to
// follow the order of printing: tty path, symlink path, J2534 line, ECU line, ECU list, then
// further lines. Cases that talk to the program open the COM link as a PtyPeer, close it, send a
// signal and then Wait().
TEST(VciSimProgramTest, ServesThroughItsSymlinkUntilSignalled) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(::strsignal(signal));
    ScratchDir dir;
    const std::string link = dir.path() + "/COM7";
    Program program({"--com-dir", dir.path(), "--port", "7"});
    const std::string tty = program.OutLine();
    // rfind(text, 0) == 0 is a prefix test; the number after /dev/pts/ is not known beforehand.
    EXPECT_EQ(tty.rfind("/dev/pts/", 0), 0u) << tty;
    ASSERT_EQ(program.OutLine(), link);
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), tty);
    {
      PtyPeer peer(link);
      // Command 0x10 with no data: length 00, checksum 10. The answer puts a status byte before
      // the length, hence one 00 more.
      peer.Write({0x02, 0x10, 0x00, 0x10, 0x03});
      EXPECT_EQ(Hex(peer.ReadFrame()), "02 10 00 00 10 03");
    }
    program.Signal(signal);
    // Waiting comes before the link check because the link is removed while the program shuts
    // down. A program killed by the signal would give -1, not 0.
    EXPECT_EQ(program.Wait(), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(link));
  }
}

TEST(VciSimProgramTest, BadArgumentsSayWhatIsWrongThenPrintUsageAndExit2) {
  struct BadCase {
    std::vector<std::string> args;
    std::string reason;
  };
  // Number limits are tried just outside the range, such as 0 and 65536 for a port. In the check
  // digit case the weighted sum is 311, and 311 mod 11 = 3, while position 9 holds 4.
  const std::vector<BadCase> cases = {
      {{"--port", "0"}, "--port 0: a whole number from 1 to 65535 is needed"},
      {{"--port", "65536"}, "--port 65536: a whole number from 1 to 65535 is needed"},
      {{"--port", "7x"}, "--port 7x: a whole number from 1 to 65535 is needed"},
      {{"--port"}, "--port needs a value"},
      {{"--device"}, "--device needs a value"},
      {{"--com-dir", ""}, "--com-dir \"\": an empty path"},
      {{"--verbose"}, "unknown option --verbose"},
      {{"--bogus", "1"}, "unknown option --bogus"},
      {{"--board", "big"}, "--board big: no such board (plain, bluetooth, bluetooth-no-version, compact, unknown)"},
      {{"--board"}, "--board needs a value"},
      {{"--reset-silence-ms", "-1"}, "--reset-silence-ms -1: a whole number from 0 to 60000 is needed"},
      {{"--vin", "SHORT"}, "--vin SHORT: a VIN has 17 characters, not 5"},
      {{"--vin", "WTV1SIMULATED0001"}, "--vin WTV1SIMULATED0001: a VIN never holds I (character 6)"},
      {{"--vin", "wtvzzz1k2ta000001"}, "--vin wtvzzz1k2ta000001: character 1 is not a digit or a capital letter"},
      {{"--vin", "1HGCM82643A004352"},
       "--vin 1HGCM82643A004352: a North American VIN has its check digit in position 9: 3, not 4"},
      {{"--dtc", "P0301,X1"},
       "--dtc P0301,X1: \"X1\" is not a trouble code such as P0301 (P, C, B or U, 0-3, three hex digits)"},
      {{"--dtc", ""}, "--dtc \"\": no trouble codes given"},
      {{"--battery-mv", "60001"}, "--battery-mv 60001: a whole number from 0 to 60000 is needed"},
      {{"--ecu-delay-ms", "x"}, "--ecu-delay-ms x: a whole number from 0 to 60000 is needed"},
      {{"--capture", ""}, "--capture \"\": an empty path"},
      {{"--capture"}, "--capture needs a value"},
  };
  for (const BadCase& c : cases) {
    std::string shown;
    // Brackets make an empty argument visible in a failure, as in [--dtc][].
    for (const std::string& arg : c.args) shown += "[" + arg + "]";
    SCOPED_TRACE(shown);
    Program program(c.args);
    EXPECT_EQ(program.ErrLine(), "vci_sim: " + c.reason);
    EXPECT_EQ(program.ErrLine().rfind("usage: vci_sim [--device PATH] ", 0), 0u);
    EXPECT_EQ(program.Wait(), 2);
  }
}

TEST(VciSimProgramTest, AValidVinIsTaken) {
  ScratchDir dir;
  // The check digit in position 9 is X, which stands for 10: the weighted sum is 351, and 351 mod
  // 11 = 10.
  Program program({"--com-dir", dir.path(), "--vin", "1M8GDM9AXKP042788"});
  program.OutLine();
  program.OutLine();
  program.OutLine();
  EXPECT_EQ(program.OutLine().rfind("ECU: VIN 1M8GDM9AXKP042788,", 0), 0u);
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 0);
}

TEST(VciSimProgramTest, TheCarFileNamesTheEcusAndOptionsOverrideIt) {
  ScratchDir dir;
  const std::string car = dir.path() + "/car.json";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the program starts.
  std::ofstream(car) << R"({
    "response_delay_ms": 20,
    "ecus": [
      {"name": "engine", "request_id": "0x7E0", "address": "0x10", "kline": true,
       "vin": "1HGCM82633A004352", "dtcs": ["P0420"]},
      {"name": "abs", "request_id": "0x7E2", "address": "0x28"}
    ],
    "broadcast": [{"id": "0x1A0", "period_ms": 20, "pid": "0x0D", "pid_at": 0}]
  })";
  // --dtc replaces the P0420 of the file, while the VIN and the delay still come from it.
  Program program({"--com-dir", dir.path(), "--car", car, "--dtc", "P0301"});
  program.OutLine();
  program.OutLine();
  program.OutLine();
  EXPECT_EQ(program.OutLine(), "ECU: VIN 1HGCM82633A004352, trouble codes P0301, answers after 20 ms; "
                               "battery 12600 mV; no pacing");
  // The file gives no answer ids; they are the request ids plus 8, so 0x7E2 gives 0x7EA. The abs
  // entry has no kline key and is missing from the K-line list.
  EXPECT_EQ(program.OutLine(), "ECUs on CAN: engine 0x7E0/0x7E8, abs 0x7E2/0x7EA; on the K-line: engine; broadcast 1 frames");
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 0);
}

// A car file that leaves out the answer delay keeps the documented 5 ms;
// an ECU name with control characters reaches the terminal escaped.
TEST(VciSimProgramTest, ACarFileWithoutADelayKeepsTheDefaultAndNamesPrintEscaped) {
  ScratchDir dir;
  const std::string car = dir.path() + "/car.json";
  std::ofstream(car) << R"({"ecus": [{"name": "eng\u001b[2Jine", "kline": true}]})";
  Program program({"--com-dir", dir.path(), "--car", car});
  program.OutLine();
  program.OutLine();
  program.OutLine();
  EXPECT_EQ(program.OutLine(), "ECU: VIN none, trouble codes none, answers after 5 ms; battery 12600 mV; no pacing");
  EXPECT_EQ(program.OutLine(), "ECUs on CAN: eng\\x1B[2Jine 0x7E0/0x7E8; on the K-line: eng\\x1B[2Jine; broadcast off");
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 0);
}

TEST(VciSimProgramTest, BroadcastIsOffUnlessAskedFor) {
  ScratchDir dir;
  Program program({"--com-dir", dir.path(), "--broadcast"});
  // Skips the tty, link, J2534 and ECU lines. The case without --broadcast is checked in the test
  // that sets --battery-mv.
  for (int line = 0; line < 4; ++line) program.OutLine();
  EXPECT_EQ(program.OutLine(), "ECUs on CAN: engine 0x7E0/0x7E8, transmission 0x7E1/0x7E9; on the K-line: engine; "
                               "broadcast 3 frames");
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 0);
}

TEST(VciSimProgramTest, ARefusedCarFileSaysWhereAndWhy) {
  ScratchDir dir;
  // Returns the path so the table below can create a file and name it in one expression; the files
  // are written while the table is built, before a program starts.
  const auto write = [&dir](const std::string& name, const std::string& text) {
    std::ofstream(dir.path() + "/" + name) << text;
    return dir.path() + "/" + name;
  };
  // Opening a FIFO for reading normally blocks until a writer comes, and there is none here, so a
  // program that just opened it would hang.
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct CarCase {
    std::string path;
    std::string error;
  };
  const std::vector<CarCase> cases = {
      {dir.path() + "/missing.json", "cannot open " + dir.path() + "/missing.json: No such file or directory"},
      {fifo, fifo + " is not a regular file"},
      {write("text.json", "ecus: none"),
       dir.path() + "/text.json: not valid JSON at line 1, column 1: syntax error while parsing value - invalid "
                    "literal; last read: 'e'"},
      {write("comma.json", "{\"ecus\": [{},\n  ]}"),
       dir.path() + "/comma.json: not valid JSON at line 2, column 3: syntax error while parsing value - unexpected "
                    "']'; expected '[', '{', or a literal"},
      {write("duplicate.json", R"({"ecus": [{"name": "a", "name": "b"}]})"),
       dir.path() + "/duplicate.json: the key \"name\" is given twice in one object"},
      {write("control.json", "{\"e\\u001bcu\": []}"), dir.path() + "/control.json: car: unknown key \"e\\x1Bcu\""},
      {write("key.json", R"({"ecu": []})"), dir.path() + "/key.json: car: unknown key \"ecu\""},
      {write("vin.json", R"({"ecus": [{"vin": "WTV1SIMULATED0001"}]})"),
       dir.path() + "/vin.json: ecus[0].vin: a VIN never holds I (character 6)"},
      {write("twice.json", R"({"ecus": [{}, {"address": 17}]})"),
       dir.path() + "/twice.json: ecus[1].request_id: another ECU has it"},
  };
  for (const CarCase& c : cases) {
    SCOPED_TRACE(c.path);
    Program program({"--com-dir", dir.path(), "--car", c.path});
    EXPECT_EQ(program.ErrLine(), "vci_sim: " + c.error);
    EXPECT_EQ(program.Wait(), 2);
  }
}

TEST(VciSimProgramTest, HelpGoesToStandardOutput) {
  Program program({"--help"});
  // Bad arguments print the usage text on stderr and exit with 2; help that was asked for exits
  // with 0.
  EXPECT_EQ(program.OutLine().rfind("usage: vci_sim ", 0), 0u);
  EXPECT_EQ(program.Wait(), 0);
}

TEST(VciSimProgramTest, TheDeviceModelAnswersAsTheChosenBoard) {
  ScratchDir dir;
  Program program({"--com-dir", dir.path(), "--board", "plain", "--line-rate"});
  program.OutLine();
  ASSERT_EQ(program.OutLine(), dir.path() + "/COM1");
  {
    PtyPeer peer(dir.path() + "/COM1");
    peer.Write({0x02, 0x11, 0x00, 0x11, 0x03});
    const std::vector<uint8_t> frame = peer.ReadFrame();
    // Skips 02, the echo 11, the status and the one-byte length, and drops the checksum and end
    // byte.
    const std::string text(frame.begin() + 4, frame.end() - 2);
    // The newlines on both sides make this match a whole line, not part of a longer one.
    EXPECT_NE(text.find("\nPN4821-03-2\n"), std::string::npos) << text;
  }
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 0);
}

TEST(VciSimProgramTest, TheJ2534EngineAnswersWithTheConfiguredVehicle) {
  ScratchDir dir;
  Program program({"--com-dir", dir.path(), "--port", "3", "--battery-mv", "13800", "--dtc", "P0301,C1234"});
  program.OutLine();
  ASSERT_EQ(program.OutLine(), dir.path() + "/COM3");
  EXPECT_EQ(program.OutLine().rfind("J2534: CAN, ISO15765", 0), 0u);
  EXPECT_EQ(program.OutLine(), "ECU: VIN WTVZZZ1K2TA000001, trouble codes P0301,C1234, answers after 5 ms; "
                               "battery 13800 mV; no pacing");
  EXPECT_EQ(program.OutLine(),
            "ECUs on CAN: engine 0x7E0/0x7E8, transmission 0x7E1/0x7E9; on the K-line: engine; broadcast off");
  EXPECT_EQ(program.OutLine(), "Point the library at it: TARVIK_COM_DIR=" + dir.path() + ", COM port 3");
  {
    // READ_VBATT as one request chunk, then the answer's block 0: block
    // header 00 00, status 0, 13800 mV.
    PtyPeer peer(dir.path() + "/COM3");
    peer.Write(testing::ShortFrame(0x7C, {0x0E, 0, 0, 0, 1, 0, 0, 0, 0x03}));
    // 0x7C is a wide echo, so even an empty answer has two length bytes.
    EXPECT_EQ(Hex(peer.ReadFrame()), "02 7C 00 00 00 7C 03");
    peer.Write(testing::ShortFrame(0x7D, {0x00, 0x00}));
    const Bytes block = peer.ReadFrame();
    // 5 bytes of head (02 7D 00 0A 00), 10 of data, checksum and end byte. The slice below relies
    // on this size, and its last two bytes 35 E8 are 53 * 256 + 232 = 13800.
    ASSERT_EQ(block.size(), 17u) << Hex(block);
    EXPECT_EQ(Hex(Bytes(block.begin() + 5, block.end() - 2)), "00 00 00 00 00 00 00 00 35 E8");
  }
  program.Signal(SIGINT);
  EXPECT_EQ(program.Wait(), 0);
}

// --refuse-image: every engine image block is refused (status 0xFE);
// without it the same block is taken.
TEST(VciSimProgramTest, RefuseImageRefusesEveryImageBlock) {
  for (const bool refuse : {false, true}) {
    SCOPED_TRACE(refuse);
    ScratchDir dir;
    std::vector<std::string> args{"--com-dir", dir.path()};
    if (refuse) args.push_back("--refuse-image");
    Program program(args);
    program.OutLine();
    ASSERT_EQ(program.OutLine(), dir.path() + "/COM1");
    for (int line = 0; line < 3; ++line) program.OutLine();  // J2534, ECU, ECUs
    if (refuse) {
      EXPECT_EQ(program.OutLine(), "Engine images: every block refused");
    }
    {
      PtyPeer peer(dir.path() + "/COM1");
      // The first block, the second, and the last one below 0x40000, as 0x3FC00 + 1024 = 0x40000.
      for (const uint32_t offset : {0u, 1024u, 0x3FC00u}) {
        Bytes block{static_cast<uint8_t>(offset >> 24), static_cast<uint8_t>(offset >> 16),
                    static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset)};
        block.resize(4 + 1024, 0x5A);
        // 4 offset bytes and 1024 of data make 1028, too many for the one-byte length of
        // ShortFrame().
        peer.Write(testing::LongFrame(0xA0, block));
        EXPECT_EQ(Hex(peer.ReadFrame()), refuse ? "02 A0 FE 9E 03" : "02 A0 00 00 A0 03") << offset;
      }
    }
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 0);
  }
}

TEST(VciSimProgramTest, UnopenableDeviceExits1) {
  Program program({"--device", "/nonexistent/ttyUSB0"});
  EXPECT_EQ(program.ErrLine().rfind("vci_sim: cannot open /nonexistent/ttyUSB0", 0), 0u);
  // The command line itself is valid here, so the status is 1 and not the 2 of bad arguments.
  EXPECT_EQ(program.Wait(), 1);
}

}  // namespace
}  // namespace tarvik::vcisim
