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

ConnectionDiagnosis Diagnosis(ConnectionFault fault, const std::string& port, const std::string& device,
                              const std::string& group = {}) {
  ConnectionDiagnosis diagnosis;
  diagnosis.fault = fault;
  diagnosis.port = port;
  diagnosis.device = device;
  diagnosis.group = group;
  return diagnosis;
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
  // Root's group is never one to join (a test run as root makes its files so).
  const std::string group_name =
      st.st_gid == 0 ? "" : owner_group ? owner_group->gr_name : std::to_string(st.st_gid);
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

// The device file as stat gives it, judged for an ordinary user (uid 1000,
// in group 1000 only): a group is named only when it may read and write
// the device and is not root's; otherwise the owner and the mode are.
TEST(DiagnoseSerialDevice, NamesAGroupOnlyWhereJoiningItHelps) {
  const auto found = [](uid_t uid, gid_t gid, mode_t mode) {
    DeviceFileStat result;
    result.info.st_uid = uid;
    result.info.st_gid = gid;
    result.info.st_mode = mode;
    return result;
  };
  const group* dialout = ::getgrnam("dialout");
  const gid_t dialout_gid = dialout ? dialout->gr_gid : 20;
  const std::string dialout_name = dialout ? "dialout" : "20";
  const DeviceFileStat missing{ENOENT, {}};
  const DeviceFileStat hidden{EACCES, {}};
  const struct {
    const char* name;
    DeviceFileStat stat;
    ConnectionFault fault;
    std::string group, owner, mode;
  } cases[] = {
      {"root's, crw-------", found(0, 0, S_IFCHR | 0600), ConnectionFault::kNoPermission, "", "root", "crw-------"},
      {"root's group may", found(0, 0, S_IFCHR | 0660), ConnectionFault::kNoPermission, "", "root", "crw-rw----"},
      {"dialout may", found(0, dialout_gid, S_IFCHR | 0660), ConnectionFault::kNoPermission, dialout_name, "root",
       "crw-rw----"},
      {"dialout may only read", found(0, dialout_gid, S_IFCHR | 0640), ConnectionFault::kNoPermission, "", "root",
       "crw-r-----"},
      {"another user's", found(4242, 4242, S_IFCHR | 0600), ConnectionFault::kNoPermission, "", "4242", "crw-------"},
      {"everybody may", found(0, 0, S_IFCHR | 0666), ConnectionFault::kNoAnswer, "", "", ""},
      {"the user's own group may", found(0, 1000, S_IFCHR | 0660), ConnectionFault::kNoAnswer, "", "", ""},
      {"missing", missing, ConnectionFault::kNoSuchPort, "", "", ""},
      {"behind a folder that may not be searched", hidden, ConnectionFault::kNoPermission, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ConnectionDiagnosis d = DiagnoseSerialDevice("COM1", "/dev/ttyUSB0", c.stat, Credentials{1000, {1000}});
    EXPECT_EQ(d.fault, c.fault);
    EXPECT_EQ(d.group, c.group);
    EXPECT_EQ(d.owner, c.owner);
    EXPECT_EQ(d.mode, c.mode);
    const std::string text = DiagnosisText(d);
    EXPECT_EQ(text.find("\"root\""), std::string::npos) << text;
    if (c.fault == ConnectionFault::kNoPermission && !c.owner.empty()) {
      EXPECT_EQ(text.find("group") != std::string::npos, !c.group.empty()) << text;
      if (c.group.empty()) {
        EXPECT_EQ(text, "No permission to use COM1 (/dev/ttyUSB0): it belongs to " + c.owner + " with mode " + c.mode +
                            ". Press DRIVERS to install the access rule that opens the VCI's USB port to you.");
      }
    }
  }
}

// The library's reason for a failed open decides over the device file when
// it says the VCI answered and turned the engine image down; the image is
// named by the settings' folder, as the library finds it (its own text is
// cut at 79 characters).
TEST(DiagnoseConnection, AnImageTheVciRefusedIsTheReason) {
  ComFolder folder;
  TDllConfig settings = Serial("COM1");
  settings.Directory = "/home/ann/.local/share/Korvane/";
  const std::string refused = "the VCI refused the engine image /home/ann/.local/share/Korvane/ENG02";
  const ConnectionDiagnosis d = DiagnoseConnection(settings, {4242, {}}, refused);
  EXPECT_EQ(d.fault, ConnectionFault::kImageRefused);
  EXPECT_EQ(d.port, "COM1");
  EXPECT_EQ(d.image, "/home/ann/.local/share/Korvane/ENG02479.KXZ");
  EXPECT_EQ(DiagnosisText(d),
            "The VCI on COM1 answered but refused the engine image /home/ann/.local/share/Korvane/ENG02479.KXZ. That "
            "file is the VCI publisher's and comes with the wizard: install the wizard again to get a good copy.");
  settings.Directory = "/opt/korvane";  // without the trailing separator
  EXPECT_EQ(DiagnoseConnection(settings, {4242, {}}, refused).image, "/opt/korvane/ENG02479.KXZ");
  // Other reasons leave the judgement to the device file (here: missing).
  for (const std::string other : {"", "no identification from the VCI on COM1",
                                  "COM1 cannot be opened: absent, in use by another program or not permitted"}) {
    EXPECT_EQ(DiagnoseConnection(settings, {4242, {}}, other).fault, ConnectionFault::kNoSuchPort) << other;
  }
}

TEST(DiagnosisText, SaysWhatIsWrongWithTheValuesInTheCurrentLanguage) {
  const ConnectionDiagnosis missing = Diagnosis(ConnectionFault::kNoSuchPort, "COM3", "/dev/ttyUSB2");
  const ConnectionDiagnosis denied = Diagnosis(ConnectionFault::kNoPermission, "COM1", "/dev/ttyUSB0", "dialout");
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
  const ConnectionDiagnosis silent = Diagnosis(ConnectionFault::kNoAnswer, "COM1", "/dev/ttyUSB0");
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
