// The driver library's reading of the settings key: its defaults, the
// length limit, value types and the LogEnabled rule.

#include "settings/driver_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/registry.h"
#include "platform/registry_files.h"
#include "platform/wide_text.h"
#include "settings/settings_keys.h"
#include "tests/support/private_settings.h"

namespace tarvik::settings {
namespace {

using platform::Hive;
using platform::RegistryKey;
using platform::RegistryValue;
using testing::PrivateSettings;

// The expected default of Directory, taken from the working directory at the time of the call, so
// a test must not change folder between reading the settings and comparing.
std::wstring CurrentFolder() { return platform::WideFromUtf8(std::filesystem::current_path().string()); }

TEST(ReadDriverSettings, NoKeyGivesTheLibraryDefaults) {
  // Has to live before the first registry access: from here on the hives lie in a fresh scratch
  // folder, so the settings key does not exist.
  PrivateSettings settings;
  DriverSettings read;
  // Set against the default, so the last check proves that the call itself clears the flag even
  // when it finds no key.
  read.LogEnabled = true;
  EXPECT_FALSE(ReadDriverSettings(read));
  EXPECT_EQ(read.ComPort, L"COM1");
  EXPECT_EQ(read.Connection, L"SERIAL");
  EXPECT_EQ(read.Device, L"TALMIR");
  EXPECT_EQ(read.Mac, L"00:00:00:00:00:00");
  EXPECT_EQ(read.Directory, CurrentFolder());
  EXPECT_FALSE(read.LogEnabled);
}

TEST(ReadDriverSettings, TakesStoredTextsAsTheyAre) {
  PrivateSettings settings;
  auto key = RegistryKey::Create(Hive::kCurrentUser, kSettingsKey);
  // A fatal check, because the next statement dereferences the key.
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->WriteValues({{"ComPort", std::string("COM12")},
                                {"Connection", std::string("serial")},
                                {"Device", std::string("ZORVEX")},
                                {"Mac", std::string("00:11:22:33:44:55")},
                                {"Directory", std::string("/opt/korvane/")},
                                {"LogEnabled", uint32_t{1}}}));
  DriverSettings read;
  EXPECT_TRUE(ReadDriverSettings(read));
  EXPECT_EQ(read.ComPort, L"COM12");
  EXPECT_EQ(read.Connection, L"serial") << "the library maps the words itself";
  EXPECT_EQ(read.Device, L"ZORVEX");
  EXPECT_EQ(read.Mac, L"00:11:22:33:44:55");
  EXPECT_EQ(read.Directory, L"/opt/korvane/");
  EXPECT_TRUE(read.LogEnabled);
}

// The limit counts UTF-16 units: 127 are taken and 128 refused. The mixed case has only 127
// characters, but its first needs two units, so 2 + 126 = 128 is refused too. A refused text is
// not cut short; the default stays.
TEST(ReadDriverSettings, TextsPastTheBufferOrOfTheWrongTypeLeaveTheDefault) {
  struct Case {
    const char* name;
    RegistryValue stored;
    std::wstring expected;
  } cases[] = {
      {"127 characters fit", std::string(127, 'd'), std::wstring(127, L'd')},
      {"128 characters do not", std::string(128, 'd'), CurrentFolder()},
      {"200 characters do not", std::string(200, 'd'), CurrentFolder()},
      {"a character beyond U+FFFF counts twice", "\xF0\x9F\x9A\x97" + std::string(126, 'd'), CurrentFolder()},
      {"empty text is taken", std::string(), L""},
      {"a number is not a text", uint32_t{5}, CurrentFolder()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so a value stored by the previous one cannot be read here.
    PrivateSettings settings;
    auto key = RegistryKey::Create(Hive::kCurrentUser, kSettingsKey);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->WriteValues({{"Directory", c.stored}}));
    DriverSettings read;
    // True even where the stored value is refused: the result tells that the key was read, not
    // that its values were usable.
    EXPECT_TRUE(ReadDriverSettings(read));
    EXPECT_EQ(read.Directory, c.expected);
  }
}

// Only the low 16 bits of a number count: 0x10000 leaves 0 and reads as off, 0x100 is nonzero and
// reads as on. For a text the first character decides, so "0" is on, its code being 0x30, and an
// empty text is off.
TEST(ReadDriverSettings, LogEnabledIsTheFirstSixteenBitUnit) {
  struct Case {
    const char* name;
    std::optional<RegistryValue> stored;
    bool enabled;
  } cases[] = {
      {"missing", std::nullopt, false},     {"0", uint32_t{0}, false},
      {"1", uint32_t{1}, true},             {"0x10000: low half zero", uint32_t{0x10000}, false},
      {"0x100", uint32_t{0x100}, true},     {"text \"1\"", std::string("1"), true},
      {"text \"0\"", std::string("0"), true}, {"empty text", std::string(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrivateSettings settings;
    auto key = RegistryKey::Create(Hive::kCurrentUser, kSettingsKey);
    ASSERT_TRUE(key);
    // Without a stored value the key still exists but stays empty, so the read succeeds and the
    // flag is false.
    if (c.stored) {
      ASSERT_TRUE(key->WriteValues({{"LogEnabled", *c.stored}}));
    }
    DriverSettings read;
    EXPECT_TRUE(ReadDriverSettings(read));
    EXPECT_EQ(read.LogEnabled, c.enabled);
  }
}

// A settings file past the size limit reads as damaged: the library opens
// with its defaults, as without a key.
TEST(ReadDriverSettings, FileLargerThanTheLimitGivesTheDefaults) {
  PrivateSettings settings;
  auto key = RegistryKey::Create(Hive::kCurrentUser, kSettingsKey);
  ASSERT_TRUE(key);
  // Both values differ from the defaults, so the checks below would notice if anything were taken
  // from the oversized file.
  ASSERT_TRUE(key->WriteValues({{"ComPort", std::string("COM7")}, {"LogEnabled", uint32_t{1}}}));
  {
    // Appended after the key's own values; the padding text alone is as long as the limit, so the
    // whole file exceeds it. The inner scope closes the stream, which puts all bytes in the file
    // before it is read.
    std::ofstream file(settings.SettingsFile(), std::ios::app);
    file << "\"Padding\"=\"" << std::string(platform::kMaxKeyFileBytes, 'x') << "\"\n";
  }
  DriverSettings read;
  EXPECT_FALSE(ReadDriverSettings(read));
  EXPECT_EQ(read.ComPort, L"COM1");
  EXPECT_FALSE(read.LogEnabled);
}

}  // namespace
}  // namespace tarvik::settings
