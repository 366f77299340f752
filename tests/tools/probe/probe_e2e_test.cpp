// The probe's whole session through the dlopen'ed driver library against the
// simulated VCI on a pseudo-terminal, and the vci_probe program itself.
// Built once per J2534 integer width, each against its own library.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <string>

#include "tests/support/command_output.h"
#include "tests/support/driver_library.h"
#include "tests/support/private_settings.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/simulated_vci.h"
#include "tools/probe/probe_session.h"

namespace tarvik::testing {
namespace {

#ifdef TARVIK_J2534_FIXED32
// Runs a probe session in-process through the driver library, then the vci_probe program as a
// child process, both against a simulated VCI on COM1 of a scratch folder. The fixture names that
// folder in TARVIK_COM_DIR before a test body runs, and each test starts the simulator itself, so
// the state without a VCI can be tested too. The option below goes on the program's command line,
// so that it uses the integer width this test was built for.
constexpr char kWidthOption[] = " --int32";
#else
constexpr char kWidthOption[] = "";
#endif

class ProbeE2eTest : public ::testing::Test {
 protected:
  ProbeE2eTest() { ::setenv("TARVIK_COM_DIR", com_dir_.path().c_str(), 1); }
  ~ProbeE2eTest() override {
    vci_.Stop();
    ::unsetenv("TARVIK_COM_DIR");
  }

  PrivateSettings settings_;  // no settings key: the library opens COM1
  ScratchDir com_dir_;
  // Declared after com_dir_ because its initializer needs that path; reverse destruction also ends
  // the simulator before the folder goes.
  SimulatedVci vci_{com_dir_.path(), 1};
  std::atomic<bool> stop_{false};
};

TEST_F(ProbeE2eTest, WholeSessionReadsTheVin) {
  vci_.Start();
  std::ostringstream out;
  const probe::ProbeResult result = probe::RunProbe(DriverLibrary(), out, stop_);
  EXPECT_TRUE(result.passed) << out.str();
  EXPECT_EQ(result.vin, "WTVZZZ1K2TA000001");
  const std::string text = out.str();
  for (const char* line : {"PassThruOpen", "PassThruReadVersion", "PassThruNSTDFlashInfo", "PassThruConnect ISO15765",
                           "PassThruStartMsgFilter", "PassThruWriteMsgs VIN", "PassThruReadMsgs VIN",
                           "PassThruReadMsgs engine speed", "PassThruIoctl READ_VBATT", "PassThruDisconnect",
                           "PassThruClose"})
    EXPECT_NE(text.find(std::string(line)), std::string::npos) << line << " missing in\n" << text;
  EXPECT_NE(text.find("VIN WTVZZZ1K2TA000001"), std::string::npos) << text;
  EXPECT_NE(text.find("12.60 V"), std::string::npos) << text;
  EXPECT_NE(text.find("VCI check passed."), std::string::npos) << text;
}

TEST_F(ProbeE2eTest, StopsAndClosesWhenAsked) {
  vci_.Start();
  // Set before the session begins, so the outcome does not depend on timing between threads.
  stop_ = true;
  std::ostringstream out;
  const probe::ProbeResult result = probe::RunProbe(DriverLibrary(), out, stop_);
  EXPECT_FALSE(result.passed);
  EXPECT_TRUE(result.stopped);
  EXPECT_NE(out.str().find("Stopped."), std::string::npos) << out.str();
  // Goes around the probe and asks the library directly: this error shows that a stopped session
  // still closed its device.
  PT_ULONG channel = 0;
  EXPECT_EQ(DriverLibrary().PassThruConnect(1, CAN, 0, 500000, &channel), ERR_DEVICE_NOT_CONNECTED)
      << "the device was closed";
}

// The program against the simulator: exit status and its report.
TEST_F(ProbeE2eTest, ProgramExitsZeroAfterAPassingSessionAndOneWithoutAVci) {
  // Cuts the library path at its last "/../lib/": "/b/bin/../lib/x.so" becomes "/b/bin/vci_probe".
  // Without that marker rfind gives npos and the whole path would stay.
  const std::string program = BuiltDriverLibraryPath().substr(0, BuiltDriverLibraryPath().rfind("/../lib/")) +
                              "/vci_probe";
  // The variable set within the command overrides the one inherited from the fixture, so each run
  // can have its own folder.
  auto run = [&](const std::string& com_dir, std::string& output) {
    return RunCommand("TARVIK_COM_DIR='" + com_dir + "' '" + program + "'" + kWidthOption + " 2>&1", output);
  };
  ScratchDir empty_com_dir;
  std::string failed;
  EXPECT_EQ(run(empty_com_dir.path(), failed), 1) << "no VCI on port 1";
  EXPECT_NE(failed.find("8:ERR_DEVICE_NOT_CONNECTED\n    Reason: COM1 ("), std::string::npos)
      << "the library's own reason, under its own name\n" << failed;
  EXPECT_NE(failed.find("VCI check FAILED."), std::string::npos) << failed;

  vci_.Start();
  std::string passed;
  EXPECT_EQ(run(com_dir_.path(), passed), 0) << passed;
  EXPECT_NE(passed.find("VIN WTVZZZ1K2TA000001"), std::string::npos) << passed;
  EXPECT_NE(passed.find("Driver library " + BuiltDriverLibraryPath()), std::string::npos) << passed;
}

}  // namespace
}  // namespace tarvik::testing
