// TDllConfig against real key files: first-run values, the words stored for
// the codes, values the wizard never writes, and the completeness check.

#include "wizard/settings/dll_config.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/registry.h"
#include "settings/settings_keys.h"
#include "tests/support/file_text.h"
#include "tests/support/private_settings.h"

namespace tarvik::settings {
namespace {

using platform::Hive;
using platform::RegistryKey;
using testing::PrivateSettings;
using testing::ReadFileText;

// Checks how wizard settings move between a TDllConfig object and the stored key. A test that
// touches storage first makes a PrivateSettings, then plants values through SettingsKey or leaves
// the key absent, calls Load, and calls Save where writing is under test. Results are read back
// from the object, the key or the raw file text. The folder here has no trailing slash, while the
// Directory value derived from it does.
constexpr char kWizardFolder[] = "/opt/korvane";

// Create is used because fresh private settings hold no key yet. It throws on failure since a
// helper that returns a value cannot use ASSERT; GoogleTest reports the exception as a failed
// test.
RegistryKey SettingsKey() {
  auto key = RegistryKey::Create(Hive::kCurrentUser, kSettingsKey);
  if (!key) throw std::runtime_error("settings key cannot be made");
  return *key;
}

TEST(TDllConfig, NewObjectIsEmpty) {
  // Without Load even the folder passed here does not show in Directory; the defaults appear only
  // once Load runs.
  TDllConfig config(kWizardFolder);
  EXPECT_EQ(config.Url, "");
  EXPECT_EQ(config.Directory, "");
  EXPECT_FALSE(config.FirstStart);
  EXPECT_EQ(config.Device, 0);
  EXPECT_EQ(config.Connection, 0);
  EXPECT_EQ(config.ComPort, "");
  EXPECT_EQ(config.Mac, "");
  EXPECT_FALSE(config.LogEnabled);
}

TEST(TDllConfig, FirstRunLoadAndSaveWriteEveryDefaultButUrl) {
  PrivateSettings settings;
  TDllConfig config(kWizardFolder);
  config.Load();
  EXPECT_EQ(config.Url, std::string(KORVANE_UPDATE_SERVER) + "/update/Korvane.xml");
  EXPECT_EQ(config.Directory, "/opt/korvane/");
  EXPECT_TRUE(config.FirstStart);
  EXPECT_EQ(config.Language, "");
  EXPECT_EQ(config.Device, kDeviceTalmir);
  EXPECT_EQ(config.Connection, kConnectionSerial);
  EXPECT_EQ(config.ComPort, "COM1");
  // Five separators with no digits stand for an address not yet entered. IsValid rejects this text
  // for Bluetooth and ignores it for a serial connection.
  EXPECT_EQ(config.Mac, ":::::");
  EXPECT_FALSE(config.LogEnabled);
  EXPECT_FALSE(std::filesystem::exists(settings.SettingsFile())) << "Load creates nothing";

  ASSERT_TRUE(config.Save());
  // The whole text is compared, so the order of the values and their types count too: flags are
  // stored as dwords, codes as words. Url is absent although the object holds one.
  EXPECT_EQ(ReadFileText(settings.SettingsFile()),
            "Windows Registry Editor Version 5.00\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software\\Korvane]\n"
            "\"Directory\"=\"/opt/korvane/\"\n"
            "\"FirstStart\"=dword:00000001\n"
            "\"Language\"=\"\"\n"
            "\"Device\"=\"TALMIR\"\n"
            "\"Connection\"=\"SERIAL\"\n"
            "\"ComPort\"=\"COM1\"\n"
            "\"Mac\"=\":::::\"\n"
            "\"LogEnabled\"=dword:00000000\n");
}

// A word that is not recognised leaves the default code in place and does not disturb the other
// values. Matching is case-sensitive, so "zorvex" loads as kDeviceTalmir.
TEST(TDllConfig, LoadTakesStoredValuesAndKeepsDefaultsForUnknownWords) {
  struct Case {
    const char* name;
    const char* device;
    const char* connection;
    uint8_t device_code;
    uint8_t connection_code;
  } cases[] = {
      {"known words", "ZORVEX", "BLUETOOTH", kDeviceZorvex, kConnectionBluetooth},
      {"KL50", "TALMIR", "KL50", kDeviceTalmir, kConnectionKl50},
      {"lower case is not a word", "zorvex", "bluetooth", kDeviceTalmir, kConnectionSerial},
      {"unknown words", "OTHER", "USB", kDeviceTalmir, kConnectionSerial},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so that no case reads values stored by the one before.
    PrivateSettings settings;
    // The values differ from the first-run defaults, so a default left in place by mistake would
    // show. LogEnabled is 7 to check that a nonzero number other than 1 also loads as true.
    ASSERT_TRUE(SettingsKey().WriteValues({{"Url", std::string("http://mirror.test/m.xml")},
                                           {"Directory", std::string("/elsewhere/")},
                                           {"FirstStart", uint32_t{0}},
                                           {"Language", std::string("de")},
                                           {"Device", std::string(c.device)},
                                           {"Connection", std::string(c.connection)},
                                           {"ComPort", std::string("COM12")},
                                           {"Mac", std::string("00:11:22:33:44:55")},
                                           {"LogEnabled", uint32_t{7}}}));
    TDllConfig config(kWizardFolder);
    config.Load();
    EXPECT_EQ(config.Url, "http://mirror.test/m.xml");
    EXPECT_EQ(config.Directory, "/elsewhere/");
    EXPECT_FALSE(config.FirstStart);
    EXPECT_EQ(config.Language, "de");
    EXPECT_EQ(config.Device, c.device_code);
    EXPECT_EQ(config.Connection, c.connection_code);
    EXPECT_EQ(config.ComPort, "COM12");
    EXPECT_EQ(config.Mac, "00:11:22:33:44:55");
    EXPECT_TRUE(config.LogEnabled);
  }
}

// Load accepts a stored Directory, but Save replaces it with the folder given to the constructor,
// so "/elsewhere/" becomes "/opt/korvane/". A stored Url survives because Save leaves that value
// alone.
TEST(TDllConfig, SaveKeepsUrlRewritesDirectoryAndRoundTripsKl50) {
  PrivateSettings settings;
  ASSERT_TRUE(SettingsKey().WriteValues({{"Url", std::string("http://mirror.test/m.xml")},
                                         {"Directory", std::string("/elsewhere/")},
                                         {"Connection", std::string("KL50")},
                                         {"Mac", std::string("00:11:22:33:44:55")}}));
  TDllConfig config(kWizardFolder);
  config.Load();
  ASSERT_TRUE(config.Save());
  auto key = RegistryKey::Open(Hive::kCurrentUser, kSettingsKey);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->ReadString("Url"), "http://mirror.test/m.xml") << "Url is never written";
  EXPECT_EQ(key->ReadString("Directory"), "/opt/korvane/");
  EXPECT_EQ(key->ReadString("Connection"), "KL50");
  // A second object has only the stored values to go by, so this shows that the word KL50 turns
  // back into its code.
  TDllConfig reloaded(kWizardFolder);
  reloaded.Load();
  EXPECT_EQ(reloaded.Url, "http://mirror.test/m.xml");
  EXPECT_EQ(reloaded.Connection, kConnectionKl50);
}

// Codes without a word of their own still save as a valid word. Devices 0, 3 and 9 give TALMIR,
// and connection 7 gives BLUETOOTH just as 2 does. This differs from Load, where an unknown
// connection word becomes serial.
TEST(TDllConfig, SaveWritesTheWordOfEveryCode) {
  struct Case {
    uint8_t device, connection;
    const char* device_word;
    const char* connection_word;
  } cases[] = {
      {2, 0, "ZORVEX", "SERIAL"}, {3, 1, "TALMIR", "KL50"}, {0, 2, "TALMIR", "BLUETOOTH"}, {9, 7, "TALMIR", "BLUETOOTH"},
  };
  for (const Case& c : cases) {
    PrivateSettings settings;
    TDllConfig config(kWizardFolder);
    config.Load();
    config.Device = c.device;
    config.Connection = c.connection;
    ASSERT_TRUE(config.Save());
    auto key = RegistryKey::Open(Hive::kCurrentUser, kSettingsKey);
    ASSERT_TRUE(key);
    // The code is widened to int for the message, because a uint8_t would be printed as a
    // character.
    EXPECT_EQ(key->ReadString("Device"), c.device_word) << int{c.device};
    EXPECT_EQ(key->ReadString("Connection"), c.connection_word) << int{c.connection};
  }
}

TEST(TDllConfig, SaveFailsWithoutWritingWhenTheKeyCannotBeMade) {
  PrivateSettings settings;
  // A regular file takes the place of the configuration folder. No folder can be created beneath a
  // file, whatever rights the test runs with, so making the key fails.
  testing::WriteFileText(settings.Root() + "/plain-file", "x");
  ::setenv("XDG_CONFIG_HOME", (settings.Root() + "/plain-file").c_str(), 1);
  TDllConfig config(kWizardFolder);
  // Load has no stored key to read here and still fills in the defaults; only Save reports the
  // failure.
  config.Load();
  EXPECT_FALSE(config.Save());
  EXPECT_EQ(ReadFileText(settings.Root() + "/plain-file"), "x");
}

// The connection decides which field counts. Bluetooth and KL50 need a Mac of 17 characters: six
// pairs of hex digits in either case, with one character between pairs that may be anything, even
// 'x'. Lengths 16 and 18 fail. Serial ignores Mac and needs something after "COM", so "COM12"
// passes and "COM" does not.
TEST(TDllConfig, IsValid) {
  struct Case {
    uint8_t connection;
    const char* com_port;
    const char* mac;
    bool valid;
  } cases[] = {
      {kConnectionBluetooth, "", "00:11:22:aa:BB:ff", true},
      {kConnectionBluetooth, "", "00-11-22-aa-BB-ff", true},
      {kConnectionBluetooth, "", "00x11x22xaaxBBxff", true},
      {kConnectionKl50, "", "00:11:22:aa:BB:ff", true},
      {kConnectionBluetooth, "", "00:11:22:aa:BB:fg", false},
      {kConnectionBluetooth, "", "G0:11:22:aa:BB:ff", false},
      {kConnectionBluetooth, "", "00:11:22:aa:BB:f", false},
      {kConnectionBluetooth, "", "00:11:22:aa:BB:ff0", false},
      {kConnectionBluetooth, "", ":::::", false},
      {kConnectionBluetooth, "COM1", "", false},
      {kConnectionSerial, "COM1", "", true},
      {kConnectionSerial, "COM12", ":::::", true},
      {kConnectionSerial, "COM", "00:11:22:33:44:55", false},
      {kConnectionSerial, "", "", false},
  };
  for (const Case& c : cases) {
    // The fields are set directly and nothing is loaded, so the result depends on these three
    // values and no settings folder is needed.
    TDllConfig config(kWizardFolder);
    config.Connection = c.connection;
    config.ComPort = c.com_port;
    config.Mac = c.mac;
    EXPECT_EQ(config.IsValid(), c.valid) << int{c.connection} << " '" << c.com_port << "' '" << c.mac << "'";
  }
}

}  // namespace
}  // namespace tarvik::settings
