// Why an open fails, judged from the port's device file: a missing port, a
// port the user may not read and write, a port that is there, Bluetooth;
// the device file each COM number means; the texts with their values.
#include "wizard/core/connection_diagnosis.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "i18n/translator.h"
#include "settings/settings_keys.h"
#include "tests/support/scratch_dir.h"
#include "tests/wizard/wizard_test_paths.h"

namespace korvane {
namespace {

// Points the COM folder at a scratch folder for the life of the object.
class ComFolder {
 public:
  ComFolder() { ::setenv("TARVIK_COM_DIR", dir_.path().c_str(), 1); }
  ~ComFolder() { ::unsetenv("TARVIK_COM_DIR"); }
  std::string Port(int n) const { return dir_.path() + "/COM" + std::to_string(n); }

 private:
  tarvik::testing::ScratchDir dir_;
};

TDllConfig Serial(const std::string& port) {
  TDllConfig settings{std::string()};
  settings.Connection = tarvik::settings::kConnectionSerial;
  settings.ComPort = port;
  return settings;
}

TEST(SerialDeviceOf, MapsTheComNumberAsTheLibraryDoes) {
  ::unsetenv("TARVIK_COM_DIR");
  EXPECT_EQ(SerialDeviceOf("COM1"), "/dev/ttyUSB0");
  EXPECT_EQ(SerialDeviceOf("COM12"), "/dev/ttyUSB11");
  EXPECT_EQ(SerialDeviceOf("COM0"), "");
  EXPECT_EQ(SerialDeviceOf("COM"), "");
  ComFolder folder;
  EXPECT_EQ(SerialDeviceOf("COM3"), folder.Port(3));
}

TEST(DiagnoseConnection, ByTheDeviceFileAndWhoAsks) {
  ComFolder folder;
  std::ofstream(folder.Port(1)) << "";
  ::chmod(folder.Port(1).c_str(), 0660);
  std::filesystem::create_symlink(folder.Port(9) + "-gone", folder.Port(2));  // a dangling link
  struct stat st {};
  ASSERT_EQ(::stat(folder.Port(1).c_str(), &st), 0);
  const group* owner_group = ::getgrgid(st.st_gid);
  const std::string group_name = owner_group ? owner_group->gr_name : std::to_string(st.st_gid);
  const uid_t stranger = st.st_uid + 4242;

  const struct {
    const char* name;
    std::string port;
    Credentials who;
    ConnectionFault fault;
    std::string group;
  } cases[] = {
      {"no such port", "COM5", {stranger, {}}, ConnectionFault::kNoSuchPort, ""},
      {"dangling link", "COM2", {stranger, {}}, ConnectionFault::kNoSuchPort, ""},
      {"port 0", "COM0", {stranger, {}}, ConnectionFault::kNoSuchPort, ""},
      {"neither owner nor group member", "COM1", {stranger, {st.st_gid + 4242}}, ConnectionFault::kNoPermission,
       group_name},
      {"owner", "COM1", {st.st_uid, {}}, ConnectionFault::kNoAnswer, ""},
      {"member of the port's group", "COM1", {stranger, {st.st_gid}}, ConnectionFault::kNoAnswer, ""},
      {"root", "COM1", {0, {}}, ConnectionFault::kNoAnswer, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ConnectionDiagnosis d = DiagnoseConnection(Serial(c.port), c.who);
    EXPECT_EQ(d.fault, c.fault);
    EXPECT_EQ(d.port, c.port);
    EXPECT_EQ(d.device, SerialDeviceOf(c.port));
    EXPECT_EQ(d.group, c.group);
  }

  ::chmod(folder.Port(1).c_str(), 0666);  // everybody may
  EXPECT_EQ(DiagnoseConnection(Serial("COM1"), {stranger, {}}).fault, ConnectionFault::kNoAnswer);
  ::chmod(folder.Port(1).c_str(), 0640);  // read alone is not enough
  EXPECT_EQ(DiagnoseConnection(Serial("COM1"), {stranger, {st.st_gid}}).fault, ConnectionFault::kNoPermission);

  TDllConfig bluetooth = Serial("COM1");
  bluetooth.Connection = tarvik::settings::kConnectionBluetooth;
  bluetooth.Mac = "00:1A:7D:DA:71:13";
  const ConnectionDiagnosis d = DiagnoseConnection(bluetooth, {stranger, {}});
  EXPECT_EQ(d.fault, ConnectionFault::kBluetoothUnreachable);
  EXPECT_EQ(d.port, "00:1A:7D:DA:71:13");
}

TEST(DiagnosisText, SaysWhatIsWrongWithTheValuesInTheCurrentLanguage) {
  const ConnectionDiagnosis missing{ConnectionFault::kNoSuchPort, "COM3", "/dev/ttyUSB2", ""};
  const ConnectionDiagnosis denied{ConnectionFault::kNoPermission, "COM1", "/dev/ttyUSB0", "dialout"};
  EXPECT_EQ(DiagnosisText(missing),
            "There is no serial port COM3 (/dev/ttyUSB2). Is the VCI's USB cable plugged in, and is the COM number "
            "right?");
  EXPECT_EQ(DiagnosisText(denied),
            "No permission to use COM1 (/dev/ttyUSB0). Press DRIVERS to allow it, or ask an administrator to add "
            "you to the group \"dialout\" and log in again.");
  EXPECT_EQ(DiagnosisText({}), "");
  TheTranslator() = Translator(testing::CatalogueFolder());
  TheTranslator().SelectLanguage("de");
  EXPECT_EQ(DiagnosisText(denied),
            "Keine Berechtigung f\u00fcr COM1 (/dev/ttyUSB0). Dr\u00fccken Sie TREIBER, um sie zu erteilen, oder "
            "bitten Sie einen Administrator, Sie der Gruppe \"dialout\" hinzuzuf\u00fcgen, und melden Sie sich neu "
            "an.");
  const ConnectionDiagnosis silent{ConnectionFault::kNoAnswer, "COM1", "/dev/ttyUSB0", ""};
  EXPECT_EQ(DiagnosisText(silent), "Das VCI antwortet nicht an COM1 (/dev/ttyUSB0). Ist es eingeschaltet?");
  TheTranslator() = Translator();
}

TEST(WithValues, ReplacesEachMarkEveryTime) {
  EXPECT_EQ(WithValues("%1 and %2, %1 again", {"a", "b"}), "a and b, a again");
  EXPECT_EQ(WithValues("%10 is not %1", {"x"}), "x0 is not x");
  EXPECT_EQ(WithValues("no marks", {"x"}), "no marks");
}

}  // namespace
}  // namespace korvane
