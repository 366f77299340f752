// The ~/.passthru description of the 32-bit-integer library: written the
// way registration writes it, then found and used the way applications of
// that kind do (list the folder, parse each ".json", load FUNCTION_LIB,
// open, read the version), through the code and through vci_probe.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "settings/passthru_json.h"
#include "tests/support/command_output.h"
#include "tests/support/driver_library.h"
#include "tests/support/file_text.h"
#include "tests/support/private_settings.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/simulated_vci.h"
#include "tools/probe/passthru_discovery.h"

namespace tarvik::testing {
namespace {

using probe::ListPassThruDrivers;
using probe::PassThruEntry;

// Comparisons against this list are of whole vectors, so order and count matter as well as
// content. The order is the one in which the probe prints the protocols in parentheses in its
// --passthru output.
const std::vector<std::string> kServedProtocols = {"CAN", "ISO15765", "ISO14230", "ISO9141"};


// Directory iteration has no defined order, so the names are sorted to compare equal to a literal
// list. Nothing is filtered out: a leftover temporary file would show up as an extra name. A
// folder that does not exist makes the iterator throw.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The library's path as a description names it: links and ".." resolved.
std::string DescribedLibrary() { return std::filesystem::canonical(BuiltDriverLibraryPath()).string(); }

// Each test gets a private HOME, a COM folder of its own and a simulator that is built but not yet
// serving. Tests that reach the device call vci_.Start() themselves; the others work on files
// alone.
class PassThruTest : public ::testing::Test {
 protected:
  // The variable goes into the process environment, so it reaches both a library loaded into this
  // process and the vci_probe programs started through RunCommand.
  PassThruTest() { ::setenv("TARVIK_COM_DIR", com_dir_.path().c_str(), 1); }
  ~PassThruTest() override {
    // Serving ends while the COM folder still exists and the variable still points at it. Stop
    // drops the simulator, so the second Stop from the member's own destructor finds nothing to
    // do.
    vci_.Stop();
    ::unsetenv("TARVIK_COM_DIR");
  }

  // Gives the path without creating it; tests that put files there first must make the folder,
  // while registration is also expected to work without it.
  std::string Folder() const { return settings_.Home() + "/.passthru"; }

  // Registers `library` and returns the file written.
  std::string Register(const std::string& library) {
    std::string written, error;
    // A non-fatal check, because gtest's ASSERT macros cannot be used in a function that returns a
    // value. After a failure the caller still goes on with whatever `written` holds.
    EXPECT_TRUE(settings::WritePassThruJson(library, written, error)) << error;
    return written;
  }

  PrivateSettings settings_;  // private HOME; no settings key: the library opens COM1
  ScratchDir com_dir_;
  // Must stay declared after com_dir_: members are initialised in declaration order, and this one
  // reads the folder's path.
  SimulatedVci vci_{com_dir_.path(), 1};
};

TEST_F(PassThruTest, RegistrationIsFoundWithItsLibraryAndProtocolsBesideOtherDrivers) {
  std::filesystem::create_directories(Folder());
  WriteFileText(Folder() + "/another.json",
            R"({"NAME": "Other", "VENDOR": "Elsewhere", "FUNCTION_LIB": "/opt/other/libother.so", "J1850VPW": true})");
  // Cut off after the key, so it cannot be parsed. It has to give the single problem expected
  // below, while readme.txt gives neither an entry nor a problem because it does not end in
  // ".json".
  WriteFileText(Folder() + "/broken.json", "{\"NAME\": ");
  WriteFileText(Folder() + "/readme.txt", "not a description");

  const std::string written = Register(BuiltDriverLibraryPath());
  EXPECT_EQ(written, Folder() + "/quorbin_rx441x.json");

  std::vector<std::string> problems;
  const std::vector<PassThruEntry> entries = ListPassThruDrivers(Folder(), problems);
  // Fatal, since the lines below index both entries. The order expected is that of the file names:
  // another.json, then quorbin_rx441x.json.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "Other");
  EXPECT_EQ(entries[0].protocols, std::vector<std::string>{"J1850VPW"});
  EXPECT_EQ(entries[1].file, written);
  EXPECT_EQ(entries[1].vendor, "Quorbin");
  EXPECT_EQ(entries[1].name, "RX4410/RX4411");
  // The path passed to Register may contain "..", yet the description must hold the resolved one,
  // so the expectation goes through canonical as well.
  EXPECT_EQ(entries[1].function_lib, DescribedLibrary());
  EXPECT_EQ(entries[1].protocols, kServedProtocols);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("broken.json: not a JSON object"), std::string::npos) << problems[0];

  // Every file written before is still there and unchanged; no temporary
  // file is left beside the description.
  EXPECT_EQ(FolderNames(Folder()),
            (std::vector<std::string>{"another.json", "broken.json", "quorbin_rx441x.json", "readme.txt"}));
  EXPECT_EQ(ReadFileText(Folder() + "/broken.json"), "{\"NAME\": ");
}

TEST_F(PassThruTest, RegistrationReplacesItsOwnDescriptionWhole) {
  std::filesystem::create_directories(Folder());
  // The old description differs in its library path and carries two keys the new one must not
  // keep, J1850PWM and EXTRA. Comparing the complete text below shows that the file is replaced,
  // not merged.
  WriteFileText(Folder() + "/quorbin_rx441x.json", R"({"NAME": "RX4410/RX4411", "VENDOR": "Quorbin", "FUNCTION_LIB": "/old/place.so", "J1850PWM": true, "EXTRA": 1})");
  ::chmod((Folder() + "/quorbin_rx441x.json").c_str(), 0600);
  Register(BuiltDriverLibraryPath());
  EXPECT_EQ(ReadFileText(Folder() + "/quorbin_rx441x.json"), settings::PassThruJsonText(DescribedLibrary()));
  struct stat info;
  ASSERT_EQ(::stat((Folder() + "/quorbin_rx441x.json").c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also holds, leaving the permissions to compare
  // with 0600.
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "an existing file keeps its mode";
}

TEST_F(PassThruTest, RegistrationRefusesWhatWouldMisleadAReader) {
  ScratchDir other;
  // One byte is enough: registration has to get past the check for a library file, so that the
  // last case fails on writing the description and not on the library.
  WriteFileText(other.path() + "/libfake.so", "x");
  struct Case {
    const char* what;
    std::string library;
    std::function<void()> prepare;
    const char* reason;
  } cases[] = {
      {"relative path", "lib/libTarvik_32_int32.so", [] {}, "is not absolute"},
      {"missing library", other.path() + "/missing.so", [] {}, "there is no library file"},
      {"folder instead of a library", other.path(), [] {}, "there is no library file"},
      {"~/.passthru is a file", other.path() + "/libfake.so",
       [&] {
         std::filesystem::create_directories(settings_.Home());
         WriteFileText(Folder(), "a file");
       },
       "cannot write"},
  };
  // The order of the cases matters. The last one turns ~/.passthru into a plain file, and that
  // stays so for the rest of the test.
  for (const Case& c : cases) {
    c.prepare();
    std::string written, error;
    EXPECT_FALSE(settings::WritePassThruJson(c.library, written, error)) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
  }
  // The refused registration must not have replaced or emptied the file standing where the folder
  // belongs.
  EXPECT_EQ(ReadFileText(Folder()), "a file");
}

TEST(PassThruDiscovery, SkipsWhatIsNoDescriptionWithoutBlocking) {
  ScratchDir folder;
  const std::string ok = R"({"NAME": "A", "VENDOR": "V", "FUNCTION_LIB": "/a.so", "CAN": true, "ISO9141": "yes"})";
  WriteFileText(folder.path() + "/a.json", ok);
  // Opening a FIFO for reading normally waits for a writer, and there is none here. A reader that
  // opened it that way would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((folder.path() + "/fifo.json").c_str(), 0600), 0);
  std::filesystem::create_directory(folder.path() + "/folder.json");
  // The value alone is 70 * 1024 = 71680 bytes, above the limit of 64 * 1024 = 65536. The JSON
  // itself is well formed, so size is the sole reason to refuse it.
  WriteFileText(folder.path() + "/big.json", "{\"NAME\": \"" + std::string(70 * 1024, 'x') + "\"}");
  WriteFileText(folder.path() + "/array.json", "[1, 2]");
  WriteFileText(folder.path() + "/nolib.json", R"({"NAME": "B", "VENDOR": "V"})");
  WriteFileText(folder.path() + "/numname.json", R"({"NAME": 5, "VENDOR": "V", "FUNCTION_LIB": "/b.so"})");

  std::vector<std::string> problems;
  const auto entries = ListPassThruDrivers(folder.path(), problems);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].protocols, std::vector<std::string>{"CAN"}) << "a flag that is no boolean counts as false";
  // The problems are joined into one text so that each expected message can be looked for
  // regardless of order. The count of six, one for each bad file, then rules out extra reports.
  const std::string all = [&] {
    std::string text;
    for (const auto& p : problems) text += p + "\n";
    return text;
  }();
  for (const char* expected : {"array.json: not a JSON object", "big.json: larger than 64 KiB",
                               "fifo.json: not a regular file", "folder.json: not a regular file",
                               "nolib.json: no text \"FUNCTION_LIB\"", "numname.json: no text \"NAME\""})
    EXPECT_NE(all.find(expected), std::string::npos) << expected << " missing in\n" << all;
  EXPECT_EQ(problems.size(), 6u) << all;

  std::vector<std::string> missing_problems;
  // A folder that does not exist is reported as one problem with no entries, not thrown as an
  // exception.
  EXPECT_TRUE(ListPassThruDrivers(folder.path() + "/none", missing_problems).empty());
  EXPECT_EQ(missing_problems.size(), 1u);
}

// What an application does with the folder: each description's library is
// loaded with 32-bit J2534 integers, opened and asked for its version.
TEST_F(PassThruTest, ApplicationLoadsTheDescribedLibraryOpensAndReadsTheVersion) {
  vci_.Start();
  Register(BuiltDriverLibraryPath());
  std::vector<std::string> problems;
  const auto entries = ListPassThruDrivers(Folder(), problems);
  ASSERT_EQ(entries.size(), 1u);
  probe::J2534Library library;
  std::string error;
  ASSERT_TRUE(library.Load(entries[0].function_lib, error)) << error;
  const probe::J2534Api& api = library.Api();
  PT_ULONG device = 0;
  ASSERT_EQ(api.PassThruOpen(nullptr, &device), STATUS_NOERROR);
  // J2534 callers provide 80 bytes for each version string. Zeroing them makes the check on
  // firmware[0] meaningful: it passes only if the library wrote something.
  char firmware[80] = {}, dll[80] = {}, api_version[80] = {};
  EXPECT_EQ(api.PassThruReadVersion(device, firmware, dll, api_version), STATUS_NOERROR);
  EXPECT_STREQ(dll, "21.1.8");
  EXPECT_STREQ(api_version, "04.04");
  EXPECT_NE(firmware[0], '\0');
  // A 32-bit channel identifier written through a 32-bit pointer: the
  // neighbouring word stays untouched.
  PT_ULONG channel_and_guard[2] = {0, 0xA5A5A5A5u};
  EXPECT_EQ(api.PassThruConnect(device, ISO15765, 0, 500000, &channel_and_guard[0]), STATUS_NOERROR);
  // A library writing a 64-bit identifier would put its upper half here; on a little-endian
  // machine a small identifier would turn the guard into 0.
  EXPECT_EQ(channel_and_guard[1], 0xA5A5A5A5u);
  EXPECT_EQ(api.PassThruDisconnect(channel_and_guard[0]), STATUS_NOERROR);
  EXPECT_EQ(api.PassThruClose(device), STATUS_NOERROR);
}

// The program: --register, then --passthru finds the library and runs the
// whole session through it.
TEST_F(PassThruTest, ProbeRegistersThenFindsAndUsesTheDriver) {
  // Cuts the library path back to the programs' folder: "/x/bin/../lib/libT.so" becomes "/x/bin".
  // This relies on the path containing "/../lib/".
  const std::string bin = BuiltDriverLibraryPath().substr(0, BuiltDriverLibraryPath().rfind("/../lib/"));
  // Standard error is merged into the output, so messages are found whichever stream the program
  // uses. The result is compared as the program's exit status.
  auto run = [&](const std::string& arguments, std::string& output) {
    return RunCommand("'" + bin + "/vci_probe' " + arguments + " 2>&1", output);
  };
  std::string before;
  EXPECT_EQ(run("--passthru", before), 2) << before;
  EXPECT_NE(before.find("run the wizard or 'vci_probe --register' first"), std::string::npos) << before;

  std::string registered;
  EXPECT_EQ(run("--register", registered), 0) << registered;
  EXPECT_NE(registered.find(Folder() + "/quorbin_rx441x.json"), std::string::npos) << registered;
  EXPECT_EQ(ReadFileText(Folder() + "/quorbin_rx441x.json"), settings::PassThruJsonText(DescribedLibrary()));

  // Started only now, as the two runs above must give their results without a device.
  vci_.Start();
  std::string found;
  EXPECT_EQ(run("--passthru", found), 0) << found;
  EXPECT_NE(found.find("Quorbin RX4410/RX4411: " + DescribedLibrary() + " (CAN ISO15765 ISO14230 ISO9141)"),
            std::string::npos)
      << found;
  EXPECT_NE(found.find("(32-bit J2534 integers)"), std::string::npos) << found;
  // The VIN is the simulated ECU's answer, so finding it shows that requests travelled through the
  // described library to the device and back.
  EXPECT_NE(found.find("VIN WTVZZZ1K2TA000001"), std::string::npos) << found;
}

// Descriptions and libraries another user could have written are refused
// before anything is loaded, saying which and why; so is a relative
// FUNCTION_LIB. The library is a working copy of the real one: had the
// probe loaded it, the session would have run.
TEST_F(PassThruTest, ProbeRefusesWhatAnotherUserCouldHaveWritten) {
  const std::string bin = BuiltDriverLibraryPath().substr(0, BuiltDriverLibraryPath().rfind("/../lib/"));
  auto run = [&](const std::string& arguments, std::string& output) {
    return RunCommand("'" + bin + "/vci_probe' " + arguments + " 2>&1", output);
  };
  ScratchDir shared;
  const std::string open_folder = shared.path() + "/open";
  std::filesystem::create_directories(open_folder);
  ::chmod(open_folder.c_str(), 0777);
  const std::string exposed = open_folder + "/libTarvik_32_int32.so";
  std::filesystem::copy_file(DescribedLibrary(), exposed);
  // Writes the description directly instead of through WritePassThruJson, which refuses a relative
  // library path. That way the probe's own check is what gets tested.
  const auto describe = [&](const std::string& library) {
    std::filesystem::create_directories(Folder());
    WriteFileText(Folder() + "/quorbin_rx441x.json", settings::PassThruJsonText(library));
  };
  // The simulator serves even though every run should be refused; otherwise a missing device could
  // be what stopped the session.
  vci_.Start();
  struct Case {
    const char* what;
    std::function<void()> prepare;
    const char* arguments;
    std::string said;
  };
  // The order matters here too: the last case removes the folder, and with it the description left
  // by the third, so the check after the loop can tell that --register wrote nothing.
  const std::vector<Case> cases = {
      {"a library in a folder others may write", [&] { describe(exposed); }, "--passthru",
       open_folder + " may be written by others (mode 0777)"},
      {"a relative library", [&] { describe("./libTarvik_32_int32.so"); }, "--passthru",
       "FUNCTION_LIB ./libTarvik_32_int32.so is not an absolute path"},
      {"a description others may write",
       [&] {
         describe(DescribedLibrary());
         ::chmod((Folder() + "/quorbin_rx441x.json").c_str(), 0666);
       },
       "--passthru", "quorbin_rx441x.json may be written by others (mode 0666)"},
      {"registering a library in a folder others may write", [&] { std::filesystem::remove_all(Folder()); },
       "--register --library", open_folder + " may be written by others (mode 0777)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    std::string output;
    // Only the registering case needs the library's path, quoted for the shell. The conversion to
    // std::string makes this a comparison of text, not of pointers.
    const std::string arguments =
        std::string(c.arguments) + (std::string(c.arguments) == "--register --library" ? " '" + exposed + "'" : "");
    EXPECT_EQ(run(arguments, output), 2) << output;
    EXPECT_NE(output.find(c.said), std::string::npos) << output;
    EXPECT_EQ(output.find("Driver library"), std::string::npos) << "nothing loaded:\n" << output;
  }
  EXPECT_FALSE(std::filesystem::exists(Folder() + "/quorbin_rx441x.json")) << "nothing registered";

  // Another user's folder behind ~/.passthru (root can make one).
  if (::geteuid() == 0) {
    ScratchDir foreign;
    const std::string theirs = foreign.path() + "/passthru";
    std::filesystem::create_directories(theirs);
    WriteFileText(theirs + "/quorbin_rx441x.json", settings::PassThruJsonText(DescribedLibrary()));
    // Changing the owner needs root, hence the condition above. Only the folder changes hands, not
    // the description in it, so the refusal must come from checking the folder.
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    // Works because the last case removed ~/.passthru and nothing made it again; an existing path
    // would make this throw. The message expected below names the link's target, not the link.
    std::filesystem::create_symlink(theirs, Folder());
    std::string output;
    EXPECT_EQ(run("--passthru", output), 2) << output;
    EXPECT_NE(output.find(theirs + " belongs to another user (uid 65534)"), std::string::npos) << output;
    EXPECT_EQ(output.find("Driver library"), std::string::npos) << output;
  }
}

}  // namespace
}  // namespace tarvik::testing
